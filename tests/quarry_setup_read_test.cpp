// quarry list / test / extract given a setup: its archive by default, its
// payload with --payload (a tar stream made by GNU tar and the zstd and xz
// tools, or an archive), and setups damaged in the ways users meet them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "format/tar.h"
#include "platform/stream.h"
#include "tests/support/elf_image.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The arguments go to the shell as they are, so callers quote each path themselves and may add
// further shell words.
CommandResult Quarry(const std::string& args) { return RunCommand(ShellQuote(BinPath("quarry")) + " " + args); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A tree with what a tar payload keeps and an archive does not: an
// executable, an empty folder and a symbolic link.
void MakeTree(const std::string& root) {
    // Making the subfolders first also makes the root, which WriteFileBytes needs for install.sh.
    fs::create_directories(root + "/bin");
    fs::create_directories(root + "/empty");
    // The script is 17 bytes long, 10 for its first line and 7 for "exit 0" with its newline; the
    // listing test expects exactly that size.
    WriteFileBytes(root + "/install.sh", Bytes("#!/bin/sh\nexit 0\n"));
    // Set explicitly because the umask would otherwise shape the mode; the tests look for
    // -rwxr-xr-x in the listing and for the owner's execute bit after extraction.
    fs::permissions(root + "/install.sh", fs::perms(0755));
    WriteFileBytes(root + "/bin/tool", Bytes("the tool\n"));
    // The target is relative to bin, and the tests expect this very text back, both in the listing
    // and from read_symlink.
    fs::create_symlink("tool", root + "/bin/link");
}

// Setups of every kind over one stub and one setup archive, made once.
class SetupsToRead : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, and the tests then share one
    // directory. A test that writes there picks names of its own and leaves the setups made here
    // unchanged.
    static void SetUpTestSuite() {
        dir_ = new ScratchDir;
        const std::string d = dir_->Path();
        MakeTree(d + "/tree");
        std::vector<uint8_t> stub = ElfImage(4096, 4096);
        PutStubNote(stub, 1000);
        WriteFileBytes(d + "/stub", stub);
        WriteFileBytes(d + "/a.zolk", BuildArchive({StoredMember("<Temp>\\install.ini", Bytes("[Stock Engine]\r\n")),
                                                    StoredMember("<Temp>\\inst32.exe", Bytes("#!/bin/sh\n"))}));
        const std::string q = ShellQuote(d);
        // Each command starts in the scratch directory, so the command lines below can use bare
        // file names. A failure reports the command together with its error output.
        auto sh = [&](const std::string& cmd) {
            CommandResult r = RunCommand("cd " + q + " && " + cmd);
            ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
        };
        // The fixed owner and group keep the account that runs the tests out of the stream. Naming
        // the three entries, rather than ".", stores them without a leading "./", as the listings
        // expect.
        sh("tar --format=pax --owner=0 --group=0 -C tree -cf p.tar install.sh bin empty");
        // The checks are asked for explicitly because the test command reports on them by name.
        // Both tools leave p.tar in place (xz through -k), and it is needed again as the
        // uncompressed payload of tar.run.
        sh("zstd -q --check -19 -f p.tar -o p.tar.zst && xz -q -k -f --check=crc64 p.tar");
        sh("printf 'not a tar stream\\n' > junk.bin");
        WriteFileBytes(d + "/payload.zolk", BuildArchive({StoredMember("bin\\tool", Bytes("the tool\n"))}));
        // Spelling out std::tuple in the first element fixes the element type for the whole list;
        // its strings become const char*, which the emptiness test on payload relies on. An empty
        // payload name leaves out --payload, and a false seal adds --no-seal.
        for (auto [out, payload, seal] : {std::tuple{"zst.run", "p.tar.zst", true}, {"xz.run", "p.tar.xz", true},
                                         {"tar.run", "p.tar", true}, {"archive.run", "payload.zolk", true},
                                         {"none.run", "", true}, {"junk.run", "junk.bin", true},
                                         {"zst-noseal.run", "p.tar.zst", false}, {"xz-noseal.run", "p.tar.xz", false}}) {
            std::string cmd = "make-setup --force --stub stub --archive a.zolk -o " + std::string(out);
            if (*payload) cmd += " --payload " + std::string(payload);
            if (!seal) cmd += " --no-seal";
            CommandResult r = RunCommand("cd " + q + " && " + ShellQuote(BinPath("quarry")) + " " + cmd);
            ASSERT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string Path(const std::string& name) { return dir_->Path() + "/" + name; }
    static std::string Quoted(const std::string& name) { return ShellQuote(Path(name)); }
    // A copy of a setup with bytes changed or cut.
    static std::string Damaged(const std::string& from, const std::string& to,
                               const std::function<void(std::vector<uint8_t>&)>& change) {
        // The change is made in memory and saved under a second name, so the shared setup stays
        // whole for the other tests. The returned full path can go straight into a table of cases.
        std::vector<uint8_t> bytes = ReadFileBytes(Path(from));
        change(bytes);
        WriteFileBytes(Path(to), bytes);
        return Path(to);
    }
    // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so Path,
    // Quoted and Damaged may be used only between the two.
    static ScratchDir* dir_;
};
ScratchDir* SetupsToRead::dir_ = nullptr;

}  // namespace

// Each row is put through list, test and extract, and one status has to hold for all three.
TEST_F(SetupsToRead, EachCommandReadsTheArchiveOrThePayloadOfEachKindOfFile) {
    struct Case {
        const char* file;
        bool payload;
        int status;
        std::vector<const char*> listed;  // in list's output (or its error)
        const char* tested;               // in test's output (or its error)
        std::vector<const char*> written;  // by extract, below the folder
    };
    // Rows with status 1 carry error messages in place of listing text, and an empty list of
    // written files.
    const std::vector<Case> cases = {
        {"a.zolk", false, 0, {"<Temp>\\install.ini", "2 members"}, "2 members tested, no errors", {"<Temp>/inst32.exe"}},
        {"a.zolk", true, 1, {"a.zolk: not a setup", "--payload reads the payload of a setup"}, "not a setup", {}},
        {"zst.run", false, 0, {"<Temp>\\inst32.exe", "2 members"}, "2 members tested, no errors", {"<Temp>/install.ini"}},
        {"zst.run", true, 0,
         {"-rwxr-xr-x           17 ", " install.sh\n", "drwxr-xr-x", " empty/\n", " bin/link -> tool\n",
          "in a zstd-compressed tar stream of"},
         "its zstd content checksum holds", {"install.sh", "bin/tool", "bin/link", "empty"}},
        {"xz.run", true, 0, {" bin/tool\n", "in an xz-compressed tar stream"}, "its xz check holds",
         {"install.sh", "bin/link", "empty"}},
        {"tar.run", true, 0, {" bin/tool\n", "in a tar stream (stored)"}, "only its headers' checksums are checked",
         {"install.sh", "bin/link", "empty"}},
        {"archive.run", false, 0, {"<Temp>\\install.ini"}, "2 members tested", {"<Temp>/install.ini"}},
        {"archive.run", true, 0, {" bin\\tool\n", "1 member,"}, "1 member tested, no errors", {"bin/tool"}},
        {"none.run", true, 1, {"none.run: the setup has no payload"}, "has no payload", {}},
        {"junk.run", true, 1, {"junk.run: the payload is neither an archive nor a tar stream"}, "neither an archive", {}},
    };
    for (const Case& c : cases) {
        const std::string options = std::string(c.payload ? "--payload " : "") + Quoted(c.file);
        SCOPED_TRACE(options);
        // The time zone assignment has to stand before the program name, so this call cannot go
        // through Quarry. It keeps listed times independent of the machine's own zone.
        CommandResult list = RunCommand("TZ=UTC0 " + ShellQuote(BinPath("quarry")) + " list " + options);
        EXPECT_EQ(list.exitCode, c.status) << list.err;
        // Output and errors are searched as one text, which lets the same columns serve for rows
        // that succeed and rows that are refused.
        for (const char* s : c.listed) EXPECT_TRUE(Has(list.out + list.err, s)) << s << "\n" << list.out << list.err;
        CommandResult test = Quarry("test " + options);
        EXPECT_EQ(test.exitCode, c.status) << test.err;
        EXPECT_TRUE(Has(test.out + test.err, c.tested)) << test.out << test.err;

        const std::string out = Path("out");
        // Without this, files left by the previous row could satisfy the checks below, or make a
        // refused file look as if it had written something.
        fs::remove_all(out);
        CommandResult extract = Quarry("extract -C " + ShellQuote(out) + " " + options);
        EXPECT_EQ(extract.exitCode, c.status) << extract.err;
        // symlink_status looks at the entry itself, so bin/link counts as a link in its own right,
        // whatever it points to.
        for (const char* name : c.written) EXPECT_TRUE(fs::exists(fs::symlink_status(out + "/" + name))) << name;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(out)) << "a refused file wrote nothing";
        }
    }
    // What the tar payload kept, as extract wrote it.
    fs::remove_all(Path("out"));
    ASSERT_EQ(Quarry("extract --payload -C " + Quoted("out") + " " + Quoted("xz.run")).exitCode, 0);
    EXPECT_EQ(fs::status(Path("out/install.sh")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(fs::read_symlink(Path("out/bin/link")), "tool");
    EXPECT_TRUE(fs::is_empty(Path("out/empty")));
    EXPECT_EQ(ReadFileText(Path("out/bin/tool")), "the tool\n");
}

TEST_F(SetupsToRead, NamesSelectTarMembersAndStandardInputServes) {
    const std::string out = Path("sel");
    // "./bin/" has to find bin/tool although the stored name has no "./". The name that is not
    // found turns the status to 1 but does not stop the matching member from being written.
    CommandResult r = Quarry("extract -v --payload -C " + ShellQuote(out) + " " + Quoted("zst.run") + " ./bin/ nothere");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.err, "quarry: nothere: not found in the payload")) << r.err;
    EXPECT_TRUE(Has(r.out, "bin/tool")) << r.out;
    EXPECT_TRUE(fs::exists(out + "/bin/tool"));
    EXPECT_FALSE(fs::exists(out + "/install.sh"));
    EXPECT_FALSE(fs::exists(out + "/empty"));

    // Status 2 stands for options that do not go together, as against 1 for a missing name or a
    // refused file.
    CommandResult absolute = Quarry("extract --absolute-names --payload -C " + ShellQuote(out) + " " + Quoted("zst.run"));
    EXPECT_EQ(absolute.exitCode, 2);
    EXPECT_TRUE(Has(absolute.err, "--absolute-names does not apply to a tar payload")) << absolute.err;

    // The shell's redirect makes standard input a regular file here, not a pipe.
    CommandResult piped = RunCommand(ShellQuote(BinPath("quarry")) + " list --payload - < " + Quoted("zst.run"));
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(Has(piped.out, " bin/tool\n")) << piped.out;
    CommandResult both = Quarry("list --payload --offset 0 " + Quoted("zst.run"));
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_TRUE(Has(both.err, "--offset excludes --payload")) << both.err;
}

TEST_F(SetupsToRead, DamagedSetupsAreRefusedNamingTheFileAndTheFault) {
    struct Case {
        std::string file;
        bool payload;
        const char* message;
    };
    // Taken from the intact setup, so that offsets can be counted back from its end.
    const int64_t size = static_cast<int64_t>(fs::file_size(Path("zst.run")));
    // The damaged files are written while this table is being built, in row order; the second row
    // reuses flipped.run from the first. A flipped byte keeps the length, so reading gets as far
    // as the seal or the codec, whereas a cut file already fails on the size its block claims,
    // sealed or not.
    const std::vector<Case> cases = {
        // The seal finds any changed byte, in the archive or the payload.
        {Damaged("zst.run", "flipped.run", [&](auto& b) { b[static_cast<size_t>(size - 40)] ^= 1; }), true,
         "flipped.run: the setup is damaged: its seal is bad (stored CRC-32"},
        {Path("flipped.run"), false, "its seal is bad"},
        {Damaged("zst.run", "cut.run", [&](auto& b) { b.resize(static_cast<size_t>(size - 100)); }), false,
         "cut.run: the setup is damaged: the block claims more bytes than the file holds"},
        {Damaged("zst.run", "stub-only.run", [](auto& b) { b.resize(4096); }), true,
         "stub-only.run: an executable without a setup block: no setup block found"},
        // Without a seal the codec's own check finds it.
        {Damaged("zst-noseal.run", "zst-bad.run",
                 [](auto& b) { b[b.size() - 2] ^= 0x55; }),
         true, "zst-bad.run: the payload's zstd stream"},
        {Damaged("xz-noseal.run", "xz-cut.run", [](auto& b) { b.resize(b.size() - 30); }), true,
         "xz-cut.run: the setup is damaged: the block claims more bytes"},
        {Damaged("xz-noseal.run", "xz-bad.run", [](auto& b) { b[b.size() - 30] ^= 0x55; }), true,
         "xz-bad.run: the payload's xz stream"},
    };
    for (const Case& c : cases) {
        const std::string options = std::string(c.payload ? "--payload " : "") + ShellQuote(c.file);
        SCOPED_TRACE(options);
        for (const char* command : {"list ", "test ", "extract -C "}) {
            const std::string out = Path("damaged-out");
            fs::remove_all(out);
            // Only extract takes a folder, and its first letter tells it apart from the other two
            // commands.
            const std::string line = std::string(command) + (command[0] == 'e' ? ShellQuote(out) + " " : "") + options;
            CommandResult r = Quarry(line);
            EXPECT_EQ(r.exitCode, 1) << line;
            EXPECT_TRUE(Has(r.err, c.message)) << line << "\n" << r.err;
        }
    }
}

TEST_F(SetupsToRead, ATarPayloadWritesNothingOutsideTheFolder) {
    // A hostile stream, as our own writer puts it down: an absolute name, a
    // ".." name, a link out of the folder and a file through it.
    TMemoryStream stream;
    // The writer passes its bytes through the sink into the memory stream, so both must outlive
    // it.
    tar::TStreamSink sink(stream);
    tar::TTarWriter writer(sink);
    // The forbidden target lies inside the scratch directory, where a stray write can be detected.
    const std::string outside = Path("outside");
    for (const std::string& name : {outside + "/abs.txt", std::string("../escaped.txt"), std::string("kept.txt")}) {
        // The final argument matches the one byte written next; a tar header gives the size ahead
        // of the data.
        writer.BeginFile(name, 0644, 0, 1);
        writer.WriteData("x", 1);
        writer.EndFile();
    }
    // The link must precede the file that goes through it. Extracted into "inside", it would point
    // at "outside", and out/through.txt would then land there as through.txt.
    writer.AddSymlink("out", "../outside", 0);
    writer.BeginFile("out/through.txt", 0644, 0, 1);
    writer.WriteData("x", 1);
    writer.EndFile();
    // Finish completes the archive, so it comes before the stream's data is saved.
    writer.Finish();
    // The folder has to exist: otherwise a write through the link could fail merely for lack of a
    // target, and is_empty below would throw.
    fs::create_directories(outside);
    WriteFileBytes(Path("hostile.tar"), stream.Data());
    // Building the setup is expected to succeed with this payload; the refusals are expected from
    // extract.
    CommandResult made = Quarry("make-setup --force --stub " + Quoted("stub") + " --archive " + Quoted("a.zolk") +
                                " --payload " + Quoted("hostile.tar") + " -o " + Quoted("hostile.run"));
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const std::string out = Path("inside");
    CommandResult r = Quarry("extract --payload -C " + ShellQuote(out) + " " + Quoted("hostile.run"));
    // The run as a whole fails, yet kept.txt must still arrive, so a refused member does not end
    // the extraction.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(Has(r.err, "absolute member name")) << r.err;
    EXPECT_TRUE(Has(r.err, "'..' segment")) << r.err;
    EXPECT_TRUE(Has(r.err, "leads outside the folder")) << r.err;
    // One check covers both abs.txt and through.txt, since either would land in this folder.
    EXPECT_TRUE(fs::is_empty(outside)) << "written outside";
    // From "inside", the name ../escaped.txt leads to this path.
    EXPECT_FALSE(fs::exists(Path("escaped.txt")));
    EXPECT_EQ(ReadFileText(out + "/kept.txt"), "x");
}
