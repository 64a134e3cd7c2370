// quarry pack, make-setup and info, run as the installer author runs them.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "format/archive_format.h"
#include "tests/support/elf_image.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Bytes_t = std::vector<uint8_t>;

std::string Quarry() { return ShellQuote(BinPath("quarry")); }

// Gives exactly n bytes of repetitive text. A block is 38 bytes long, since i % 7 keeps the number
// to one digit, and resize cuts the last one: Text(100) is two whole blocks and 24 bytes of a
// third. The [Languages] section naming english is needed by PackSetupArchive, which packs an
// install.ini made here.
Bytes_t Text(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i) s += "; ----------\r\n[Languages]\r\nenglish=" + std::to_string(i % 7) + "\r\n";
    s.resize(n);
    return Bytes(s);
}

// One member as Members reads it: the name as stored, with '\' between its parts and the prefix
// included, and the decoded fixed part that precedes it.
struct Member {
    std::string name;
    MemberHeader header;
};

// Walks an archive image independently of the reading component.
std::vector<Member> Members(const Bytes_t& a, std::string* methodID = nullptr) {
    std::vector<Member> out;
    EXPECT_GE(a.size(), 21u);
    // EXPECT_GE records a failure but goes on, so a short image has to leave here before the fixed
    // offsets below are read.
    if (a.size() < 21) return out;
    EXPECT_EQ(std::memcmp(a.data(), "ZOLK\x1A", 5), 0);
    if (methodID) methodID->assign(reinterpret_cast<const char*>(a.data() + 5), 3);
    // The first member starts right behind the 21-byte archive header.
    size_t p = 21;
    int64_t total = 0;
    // Each turn needs a whole 25-byte member header. Fewer bytes than that end the walk, and the
    // check on p below then reports them as a remainder.
    while (p + 25 <= a.size()) {
        Member m;
        m.header.Decode(a.data() + p);
        m.name.assign(reinterpret_cast<const char*>(a.data() + p + 25), static_cast<size_t>(m.header.NameLength));
        // A member is its 25 fixed bytes, its name and its packed data, with no padding, so the
        // next header follows at once. A wrong NameLength or CompressedSize throws off every later
        // step.
        p += 25 + static_cast<size_t>(m.header.NameLength) + static_cast<size_t>(m.header.CompressedSize);
        total += m.header.UnpackedSize;
        out.push_back(m);
    }
    EXPECT_EQ(p, a.size()) << "the last member must end at the archive's end";
    // The four bytes at offset 8 hold the sum of the unpacked sizes, not of the packed ones. The
    // sum is kept in 64 bits so that it cannot wrap and match by accident.
    EXPECT_EQ(byte_order::GetI32(a.data() + 8), total) << "TotalSize";
    return out;
}

// Keeps the archive's order, which the tests compare along with the names.
std::vector<std::string> Names(const std::vector<Member>& ms) {
    std::vector<std::string> names;
    for (const auto& m : ms) names.push_back(m.name);
    return names;
}

// The files beside path whose names start with its own (temporaries left over).
std::vector<std::string> Leftovers(const std::string& path) {
    std::vector<std::string> found;
    fs::path p(path);
    for (const auto& e : fs::directory_iterator(p.parent_path())) {
        std::string n = e.path().filename().string();
        // rfind with position 0 matches at the start alone, so this is a prefix test: beside
        // out.arc it reports out.arc.tmp, but neither out.arc itself nor my-out.arc.
        if (n != p.filename().string() && n.rfind(p.filename().string(), 0) == 0) found.push_back(n);
    }
    return found;
}

// Gives each test a scratch directory of its own with the same six-file source tree. The contents
// stay in files, so that what is extracted can be compared with what was written.
class QuarryPack : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir / "src";
        fs::create_directories(src + "/sub/deeper");
        files = {
            {"install.ini", Text(3000)},
            {"sub/noise.bin", RandomBytes(20000, 1)},
            {"sub/deeper/runs.dat", [] {
                 // Runs of 96 equal bytes, broken by a different byte at 0, 97, 194 and so on:
                 // long enough for run-length packing to pay, without being one single run.
                 Bytes_t v(9000, 'r');
                 for (size_t i = 0; i < v.size(); i += 97) v[i] = 148;
                 return v;
             }()},
            {"empty.txt", {}},
            {"sub/zz-empty.txt", {}},  // sorts last: readers would stop before it
            {"readonly.txt", Text(500)},
        };
        // The chmod must come after the writes, as a file of mode 0444 could not be opened for
        // writing by an ordinary user. The missing write permission is what gives readonly.txt its
        // attribute 0x21 in the archive.
        for (const auto& [name, data] : files) WriteFileBytes(src + "/" + name, data);
        ::chmod((src + "/readonly.txt").c_str(), 0444);
    }

    CommandResult Run(const std::string& args) { return RunCommand(Quarry() + " " + args); }

    // The archive of a setup as make-setup's checks want it: install.ini
    // (whose [Languages] names english), an engine for Linux, the language
    // file and the extra names, under <Temp>\. Empty when packing failed.
    std::string PackSetupArchive(const std::string& extra = "") {
        // These two go into the source tree but not into files, so a test that packs "." after
        // this call would find eight files instead of six.
        WriteFileBytes(src + "/inst32.exe", Bytes("#!/bin/sh\nexit 0\n"));
        WriteFileBytes(src + "/english.lng", Bytes("[Texts]\r\n"));
        std::string archive = dir / "setup.arc";
        // extra is pasted in as it stands, so it must begin with a space and be quoted already
        // where the shell needs it.
        CommandResult pack = Run("pack --prefix '<Temp>\\' -C " + ShellQuote(src) + " " + ShellQuote(archive) +
                                 " install.ini inst32.exe english.lng" + extra);
        EXPECT_EQ(pack.exitCode, 0) << pack.err;
        // ASSERT_EQ cannot be used in a function that returns a value, so the failure is passed on
        // as an empty path, and callers stop on that with ASSERT_FALSE.
        return pack.exitCode == 0 ? archive : "";
    }

    ScratchDir dir;
    std::string src;
    // Paths relative to src, with '/' between the parts, and the bytes each file holds.
    std::vector<std::pair<std::string, Bytes_t>> files;
};

}  // namespace

TEST_F(QuarryPack, EveryMethodPacksATreeThatListsTestsAndExtracts) {
    // method is pasted into the command line unquoted, so it may carry further options, as the
    // last row does. id is the archive's three-letter name for the method, number the one in each
    // member packed with it.
    struct {
        const char* method;
        const char* id;
        uint8_t number;
    } methods[] = {{"store", "NON", 0}, {"rle", "RLE", 1}, {"lzh", "LZH", 2}, {"lh5", "LH5", 4},
                   {"lh5 --level 9", "LH5", 4}};
    for (const auto& [method, id, number] : methods) {
        SCOPED_TRACE(method);
        // For the last row the name contains spaces ("lh5 --level 9.arc"), so the path needs
        // quoting wherever it is used.
        std::string archive = dir / (std::string(method) + ".arc");
        CommandResult pack = Run("pack -m " + std::string(method) + " -C " + ShellQuote(src) + " " +
                                 ShellQuote(archive) + " .");
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
        EXPECT_EQ(pack.err, "");  // no progress line when stderr is no terminal

        std::string methodID;
        auto members = Members(ReadFileBytes(archive), &methodID);
        EXPECT_EQ(methodID, id);
        // Sorted within each directory, '\' between the parts; the empty file
        // that sorts last moves before the last non-empty one, since readers
        // stop once the members passed add up to the total size.
        EXPECT_EQ(Names(members),
                  (std::vector<std::string>{"empty.txt", "install.ini", "readonly.txt", "sub\\deeper\\runs.dat",
                                            "sub\\zz-empty.txt", "sub\\noise.bin"}));
        for (const auto& m : members) {
            // Packing would only grow the noise: it is stored.
            uint8_t expected = m.name == "sub\\noise.bin" ? 0 : number;
            // An empty file has nothing to pack and is stored under every method, so its number is
            // 0 even in an LZH or LH5 archive.
            if (m.header.UnpackedSize == 0) expected = 0;
            EXPECT_EQ(m.header.Method, expected) << m.name;
            // Storing is the fallback when packing does not help, so no member may take more room
            // than its file. For the empty ones both sizes are 0.
            EXPECT_LE(m.header.CompressedSize, m.header.UnpackedSize) << m.name;
            // 0x20 is set on every member here; the file without write permission has 0x01 as
            // well.
            EXPECT_EQ(m.header.Attributes, m.name == "readonly.txt" ? 0x21 : 0x20) << m.name;
        }

        CommandResult list = Run("list " + ShellQuote(archive));
        EXPECT_EQ(list.exitCode, 0) << list.err;
        EXPECT_NE(list.out.find("sub\\deeper\\runs.dat"), std::string::npos) << list.out;
        CommandResult test = Run("test " + ShellQuote(archive));
        EXPECT_EQ(test.exitCode, 0) << test.out << test.err;

        std::string out = dir / ("out-" + std::string(method));
        CommandResult x = Run("extract -C " + ShellQuote(out) + " " + ShellQuote(archive));
        ASSERT_EQ(x.exitCode, 0) << x.err;
        // Extraction has to turn '\' back into directories: sub\deeper\runs.dat is looked for as
        // sub/deeper/runs.dat.
        for (const auto& [name, data] : files) EXPECT_EQ(ReadFileBytes(out + "/" + name), data) << name;
    }
}

TEST_F(QuarryPack, PathsAreRelativeToTheDirectoryAndTakeThePrefix) {
    std::string archive = dir / "setup.arc";
    // Files and a directory named one by one, in the order given; a trailing
    // slash and an absolute path inside DIR name the same members.
    CommandResult pack = Run("pack --prefix '<Temp>\\' -m lzh -C " + ShellQuote(src) + " " + ShellQuote(archive) +
                             " install.ini sub/deeper/ " + ShellQuote(src + "/readonly.txt") + " install.ini");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    auto members = Members(ReadFileBytes(archive));
    // Four arguments give three members: install.ini is named twice and packed once, at its first
    // place.
    EXPECT_EQ(Names(members), (std::vector<std::string>{"<Temp>\\install.ini", "<Temp>\\sub\\deeper\\runs.dat",
                                                         "<Temp>\\readonly.txt"}));

    // Re-packing over an existing archive in the packed tree is refused: the
    // archive would be one of its own inputs.
    std::string inside = src + "/self.arc";
    // An archive inside DIR is fine as long as it is not among the inputs; here install.ini is the
    // sole one. The "." of the next run takes in self.arc too.
    ASSERT_EQ(Run("pack -C " + ShellQuote(src) + " " + ShellQuote(inside) + " install.ini").exitCode, 0);
    auto before = ReadFileBytes(inside);
    CommandResult again = Run("pack -m store -C " + ShellQuote(src) + " " + ShellQuote(inside) + " .");
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_EQ(ReadFileBytes(inside), before);
}

TEST_F(QuarryPack, ErrorsLeaveNoArchiveBehind) {
    std::string archive = dir / "out.arc";
    // An archive already in place lets the loop below show that a failed run neither replaces nor
    // removes it.
    WriteFileBytes(archive, Bytes("old"));
    // A link to nothing is found in the directory but cannot be opened, unlike nope.txt, which has
    // no entry at all.
    ASSERT_EQ(::symlink("nowhere", (src + "/dangling").c_str()), 0);
    WriteFileBytes(dir / "outside.txt", Bytes("x"));
    // Sparse: the sizes are refused before anything is read.
    std::string big = dir / "big";
    fs::create_directory(big);
    // huge is 2147483648 bytes, one more than a signed 32-bit size can hold. a and b each fit, but
    // together come to 2415919104, so they test the sum and not the single size.
    for (auto [name, size] : {std::pair{"huge", 0x80000000ULL}, {"a", 0x50000000ULL}, {"b", 0x40000000ULL}}) {
        WriteFileBytes(big + "/" + name, {});
        fs::resize_file(big + "/" + name, size);
    }

    // @ARC@ marks where the archive's path goes. Status 2 is for a command line that is wrong in
    // itself, 1 for inputs that cannot be packed. In the long-name case 32760 prefix bytes and the
    // 11 of install.ini make 32771.
    struct Case {
        const char* what;
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"missing input", "-C " + ShellQuote(src) + " @ARC@ nope.txt", 1, "nope.txt"},
        {"unreadable input", "-C " + ShellQuote(src) + " @ARC@ dangling", 1, "dangling"},
        {"outside DIR", "-C " + ShellQuote(src) + " @ARC@ ../outside.txt", 1, "outside"},
        {"absolute path outside DIR", "-C " + ShellQuote(src) + " @ARC@ " + ShellQuote(dir / "outside.txt"), 1,
         "outside"},
        {"file over 2147483647 bytes", "-C " + ShellQuote(big) + " @ARC@ huge", 1, "2147483647"},
        {"total over 2147483647 bytes", "-C " + ShellQuote(big) + " @ARC@ a b", 1, "overflow"},
        {"name over 32767 bytes", "--prefix " + std::string(32760, 'p') + " -C " + ShellQuote(src) + " @ARC@ install.ini",
         1, "32767"},
        {"unknown method", "-m zip -C " + ShellQuote(src) + " @ARC@ install.ini", 2, "unknown method"},
        {"level out of range", "--level 10 -C " + ShellQuote(src) + " @ARC@ install.ini", 2, "takes 1 to 9"},
        {"level not a number", "--level x -C " + ShellQuote(src) + " @ARC@ install.ini", 2, "takes 1 to 9"},
        {"no PATH", "@ARC@", 2, "PATH"},
        {"DIR missing", "-C " + ShellQuote(dir / "none") + " @ARC@ x", 1, "none"},
    };
    // Copied into a vector because the next case can be added just where /proc exists.
    // /proc/self/mem opens, but reading it from offset 0 fails, as nothing is mapped there.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A read that fails once the archive is being written (Linux only).
    if (fs::exists("/proc/self/mem")) all.push_back({"read error while writing", "-C /proc/self @ARC@ mem", 1, "Cannot read"});
    for (const auto& c : all) {
        std::string args = c.args;
        // Every case must contain @ARC@: without it find gives npos and replace throws.
        args.replace(args.find("@ARC@"), 5, ShellQuote(archive));
        CommandResult r = Run("pack " + args);
        EXPECT_EQ(r.exitCode, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(ReadFileBytes(archive), Bytes("old")) << c.what;
        // A temporary file under the archive's own name would be found here, even though the
        // archive is unchanged.
        EXPECT_TRUE(Leftovers(archive).empty()) << c.what;
    }

    CommandResult help = Run("pack --help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: quarry pack"), std::string::npos);
}

TEST_F(QuarryPack, ProgressLineOnATerminal) {
    if (RunCommand("command -v script").exitCode != 0) GTEST_SKIP() << "script(1) missing";
    std::string archive = dir / "t.arc";
    std::string inner = Quarry() + " pack -C " + ShellQuote(src) + " " + ShellQuote(archive) + " .";
    // script runs the command on a pseudo-terminal, which makes the progress line appear. -e hands
    // on the command's exit status, without which a failed pack would look like a success; -q
    // drops script's own messages, and /dev/null takes the recording.
    CommandResult r = RunCommand("script -qec " + ShellQuote(inner) + " /dev/null");
    if (r.exitCode != 0 && (r.out + r.err).find("script:") != std::string::npos)
        GTEST_SKIP() << "no pseudo-terminal: " << r.out << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    // The count covers the empty files as well: all six of the tree.
    EXPECT_NE(r.out.find("packing 6/6"), std::string::npos) << r.out;
    EXPECT_EQ(Members(ReadFileBytes(archive)).size(), 6u);
}

// --- make-setup and info -------------------------------------------------------------

namespace {

// A Linux setup32 stub: an executable image whose headers say it ends at
// imageEnd (default: at the file's end), where the bootstrapper starts its
// search, with the setup32 note inside it.
Bytes_t Stub(size_t size, size_t imageEnd = 0) {
    // A default argument cannot refer to another parameter, so 0 stands for "same as size". An
    // imageEnd beyond size describes a truncated stub, one below it a stub with extra bytes behind
    // the image.
    Bytes_t b = testing_support::ElfImage(size, imageEnd == 0 ? size : imageEnd);
    PutStubNote(b, 1000);
    return b;
}

}  // namespace

TEST_F(QuarryPack, MakeSetupAndInfo) {
    // Adding sub brings in noise.bin, which the listing of info is checked for further down.
    const std::string archive = PackSetupArchive(" sub");
    ASSERT_FALSE(archive.empty());
    Bytes_t stub = Stub(226816);
    PutMarker(stub, 187196);  // inside the image, where the search never looks
    WriteFileBytes(dir / "stub.exe", stub);
    Bytes_t payload = RandomBytes(5000, 2);
    WriteFileBytes(dir / "payload.bin", payload);

    std::string out = dir / "setup.exe";
    CommandResult make = Run("make-setup --stub " + ShellQuote(dir / "stub.exe") + " --archive " +
                             ShellQuote(archive) + " --payload " + ShellQuote(dir / "payload.bin") + " -o " +
                             ShellQuote(out));
    ASSERT_EQ(make.exitCode, 0) << make.err;
    EXPECT_EQ(::access(out.c_str(), X_OK), 0);
    // access answers for the current user alone; the bit for others is checked by itself, since a
    // setup is run by other people too.
    EXPECT_NE(fs::status(out).permissions() & fs::perms::others_exec, fs::perms::none);
    Bytes_t arc = ReadFileBytes(archive);
    Bytes_t setup = ReadFileBytes(out);
    // The block header is five marker bytes and two 32-bit sizes, archive then payload: 13 bytes,
    // the 13 in the offsets below.
    Bytes_t header = Bytes("VlT_!");
    for (int32_t v : {static_cast<int32_t>(arc.size()), 5000}) {
        uint8_t raw[4];
        byte_order::PutI32(raw, v);
        header.insert(header.end(), raw, raw + 4);
    }
    Bytes_t expected = stub;
    for (const Bytes_t* part : {&header, &arc, &payload}) expected.insert(expected.end(), part->begin(), part->end());
    // The seal: magic, zlib's CRC-32 of the block, the trailer's length.
    const uLong crc = crc32(0, expected.data() + stub.size(), static_cast<uInt>(expected.size() - stub.size()));
    // The seal is 8 + 4 + 4 = 16 bytes. Its CRC runs from the block header to the payload's end,
    // leaving out the stub, and has to be taken before the seal is appended to expected.
    Bytes_t seal = Bytes("Q32SEAL\x1A");
    for (int32_t v : {static_cast<int32_t>(crc), 16}) {
        uint8_t raw[4];
        byte_order::PutI32(raw, v);
        seal.insert(seal.end(), raw, raw + 4);
    }
    expected.insert(expected.end(), seal.begin(), seal.end());
    EXPECT_EQ(setup, expected);

    CommandResult info = Run("info " + ShellQuote(out));
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // The offsets and sizes info must show: the stub's end, the archive's and payload's sizes, and
    // the payload's start, which is the stub plus 13 plus the archive.
    for (const std::string& s :
         {std::string("226816"), std::to_string(arc.size()), std::string("5000"),
          std::to_string(226816 + 13 + arc.size()), std::string("<Temp>\\install.ini"),
          std::string("<Temp>\\sub\\noise.bin")})
        EXPECT_NE(info.out.find(s), std::string::npos) << s << "\n" << info.out;

    // Without a payload the block says 0 and the archive runs to the end.
    ASSERT_EQ(Run("make-setup --stub " + ShellQuote(dir / "stub.exe") + " --archive " + ShellQuote(archive) +
                  " -o " + ShellQuote(out))
                  .exitCode,
              0);
    // The seal's 16 bytes are there without a payload too.
    EXPECT_EQ(ReadFileBytes(out).size(), stub.size() + 13 + arc.size() + 16);
    // The archive starts 13 bytes behind the stub. Passing also shows that the seal following it
    // is not taken for another member.
    EXPECT_EQ(Run("test --offset " + std::to_string(226816 + 13) + " " + ShellQuote(out)).exitCode, 0);

    // The bare stub still has the marker at 187196, so this shows that info, too, ignores one
    // inside the image.
    CommandResult none = Run("info " + ShellQuote(dir / "stub.exe"));
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no setup block found"), std::string::npos) << none.err;
}

TEST_F(QuarryPack, MakeSetupRefusesStubsAndInputsTheBootstrapperCannotUse) {
    const std::string archive = PackSetupArchive();
    ASSERT_FALSE(archive.empty());
    // The image ends at 210000 but the file goes on to 230000, so the marker at 215000 lies where
    // the bootstrapper searches and would be found before the real block.
    Bytes_t withMarker = Stub(230000, 210000);
    PutMarker(withMarker, 215000);
    WriteFileBytes(dir / "marked.exe", withMarker);
    // One byte shorter than its headers say.
    WriteFileBytes(dir / "short.exe", Stub(209999, 210000));
    WriteFileBytes(dir / "good.exe", Stub(210000));
    WriteFileBytes(dir / "notarchive", Text(100));

    std::string out = dir / "setup.exe";
    // stub is a name inside dir, archive a full path. Every string in messages must appear in the
    // error, such as both the size found and the size expected.
    struct Case {
        const char* what;
        std::string stub, archive;
        std::vector<const char*> messages;
    } cases[] = {
        {"stub too short", "short.exe", archive, {"209999", "210000"}},
        {"marker in the stub", "marked.exe", archive, {"215000", "210000"}},
        {"not an archive", "good.exe", dir / "notarchive", {"notarchive", "archive"}},
        {"missing stub", "none.exe", archive, {"none.exe"}},
    };
    for (const auto& c : cases) {
        CommandResult r = Run("make-setup --stub " + ShellQuote(dir / c.stub) + " --archive " +
                              ShellQuote(c.archive) + " -o " + ShellQuote(out));
        EXPECT_EQ(r.exitCode, 1) << c.what;
        for (const char* m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << c.what << "\n" << r.err;
        // Holds for every case because no run before the loop's end succeeds in writing out; the
        // successful one comes last.
        EXPECT_FALSE(fs::exists(out)) << c.what;
        EXPECT_TRUE(Leftovers(out).empty()) << c.what;
    }
    CommandResult usage = Run("make-setup --stub " + ShellQuote(dir / "good.exe") + " -o " + ShellQuote(out));
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("--archive"), std::string::npos) << usage.err;

    // The same archive with a sound stub goes through, so the refusals above came from what each
    // case changed.
    CommandResult ok = Run("make-setup --stub " + ShellQuote(dir / "good.exe") + " --archive " +
                           ShellQuote(archive) + " -o " + ShellQuote(out));
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    CommandResult info = Run("info " + ShellQuote(out));
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("210000"), std::string::npos) << info.out;

    // Here the search would begin at 210000, past the file's 209999 bytes, and info must still end
    // with its ordinary message.
    CommandResult shortInfo = Run("info " + ShellQuote(dir / "short.exe"));
    EXPECT_EQ(shortInfo.exitCode, 1);
    EXPECT_NE(shortInfo.err.find("no setup block found"), std::string::npos) << shortInfo.err;
}
