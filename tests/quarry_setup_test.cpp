// quarry make-setup from a setup directory, its checks, where its outputs go,
// reproducible archives and setups, and the command line every command shares.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/elf_image.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Bytes_t = std::vector<uint8_t>;

// The first overload gives only the shell-quoted program path, for tests that put redirections,
// pipes or environment settings around it. The second runs the program with args appended as they
// stand, so the shell splits them and callers must quote each path themselves.
std::string Quarry() { return ShellQuote(BinPath("quarry")); }
CommandResult Quarry(const std::string& args) { return RunCommand(Quarry() + " " + args); }

// A Windows executable of the given machine (0x14C i686, 0x8664 x86_64):
// "MZ", the PE header at 0x80, no sections; enough for the checks.
Bytes_t PeProgram(uint16_t machine) {
    // The zero fill matters: only one byte of the four-byte offset at 0x3C is set, so it reads as
    // 0x80 little-endian, and the section count stays 0.
    Bytes_t b(0x200, 0);
    b[0] = 'M', b[1] = 'Z', b[0x3C] = 0x80;
    std::memcpy(b.data() + 0x80, "PE\0\0", 4);
    // The machine is stored low byte first: 0x8664 puts 0x64 at 0x84 and 0x86 at 0x85.
    b[0x84] = static_cast<uint8_t>(machine), b[0x85] = static_cast<uint8_t>(machine >> 8);
    return b;
}

// A Windows stub image (PE32 for i686, PE32+ for x86_64) whose headers say it
// ends at its last byte, with the setup32 note in its first section.
Bytes_t PeStub(uint16_t machine, const std::string& system) {
    // The size has to agree with the section table below: 0x200 bytes of headers, .text at 0x200
    // to 0x400 and .data at 0x400 to 0x600, so the headers account for the whole file.
    Bytes_t b(0x600, 0);
    auto put16 = [&b](size_t at, uint16_t v) { b[at] = static_cast<uint8_t>(v), b[at + 1] = static_cast<uint8_t>(v >> 8); };
    // Writes little-endian, as PE fields are: 0x200 becomes 00 02 00 00. Neither helper checks
    // bounds, so an offset must leave room for the whole value within b.
    auto put32 = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const bool wide = machine == 0x8664;
    b[0] = 'M', b[1] = 'Z';
    put32(0x3C, 0x80);
    std::memcpy(&b[0x80], "PE\0\0", 4);
    put16(0x84, machine);
    put16(0x86, 2);
    // The optional header's size differs between the two formats, and the section table starts
    // right behind it. The size, the magic number below and the entry offset therefore have to
    // change together.
    const uint16_t optionalSize = wide ? 240 : 224;
    put16(0x80 + 20, optionalSize);
    put16(0x80 + 24, wide ? 0x20B : 0x10B);
    // Offset 60 in the optional header is the size of all headers, and it is the same in PE32 and
    // PE32+: the wider image base takes the place of a field that PE32+ drops.
    put32(0x80 + 24 + 60, 0x200);
    // The section table starts at 0x80 + 24 + 224 = 0x178 for i686 and at 0x188 for x86_64. Two
    // entries of 40 bytes end at 0x1D8 at the latest, still inside the 0x200 bytes of headers.
    size_t entry = 0x80 + 24 + optionalSize;
    for (auto [name, raw] : {std::pair{".text", 0x200u}, {".data", 0x400u}}) {
        // Five bytes copy the name without its terminator; the field is eight bytes wide and the
        // rest is already zero.
        std::memcpy(&b[entry], name, 5);
        // Offsets 16 and 20 of an entry hold the size and the file position of the section's data.
        // The last section gives 0x400 + 0x200 = 0x600, the end of the image.
        put32(entry + 16, 0x200);
        put32(entry + 20, raw);
        entry += 40;
    }
    // 0x300 lies inside .text, which covers 0x200 to 0x400 in the file. Moving the sections means
    // moving the note with them.
    PutStubNote(b, 0x300, system);
    return b;
}

// A setup directory that passes every check, and a Linux stub with the note.
struct SetupFiles {
    // Builds everything on disk at construction, so each instance is a complete, independent set
    // that a test may damage. The stub and the tests' outputs go beside setupDir, not in it, so
    // they don't become part of what is packed.
    SetupFiles() {
        setupDir = dir / "setup";
        fs::create_directories(setupDir + "/payload/bin");
        // Each language named here needs its .lng file below: with deutsch listed, removing
        // deutsch.lng makes the check fail. A new language has to be added in both places.
        Write("install.ini", "[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\nenglish=English\r\n"
                             "deutsch=Deutsch\r\n");
        Write("inst32.exe", "#!/bin/sh\nexit 0\n");
        // No check asks for this file: setups made from an archive without it pass. It stands for
        // an extra file that is simply carried along, and the time stamp test uses it as its old
        // file.
        Write("readme.txt", "Read me.\r\n");
        Write("english.lng", "[Texts]\r\n");
        Write("deutsch.lng", "[Texts]\r\n");
        Write("payload/bin/tool", "the payload's tool\n");
        Write("payload/notes.txt", "notes\n");
        Bytes_t stub = ElfImage(4096, 4096);
        // The note is what makes the ELF image count as a setup32 stub; the same image without it
        // is refused as "not a setup32 stub".
        PutStubNote(stub, 1000);
        WriteFileBytes(dir / "stub", stub);
    }
    // The name is relative to setupDir and may contain directories, but they have to exist
    // already; the constructor creates payload/bin before the first call.
    void Write(const std::string& name, const std::string& text) { WriteFileBytes(setupDir + "/" + name, Bytes(text)); }
    // Only builds the argument string and runs nothing, so callers can add redirections or an
    // environment. The options are inserted unquoted because they may hold several words; paths in
    // them must arrive quoted, while out is quoted here.
    std::string MakeSetup(const std::string& options, const std::string& out) {
        return "make-setup --stub " + ShellQuote(dir / "stub") + " " + options + " -o " + ShellQuote(out);
    }

    ScratchDir dir;
    std::string setupDir;
};

// GoogleTest creates a new fixture object for each test, so every test starts with fresh files.
// SetupFiles stays a plain struct so that a test can also make further sets of its own inside a
// loop.
class SetupDir : public ::testing::Test, public SetupFiles {};

}  // namespace

TEST_F(SetupDir, OneCommandMakesASetupThatInfoFindsWhole) {
    const std::string out = dir / "my-setup";
    // The setup's own engine and script are in the directory, so the stub is the only other input
    // the command needs.
    CommandResult make = Quarry(MakeSetup(ShellQuote(setupDir), out));
    ASSERT_EQ(make.exitCode, 0) << make.err;
    EXPECT_EQ(::access(out.c_str(), X_OK), 0);
    CommandResult info = Quarry("info " + ShellQuote(out));
    ASSERT_EQ(info.exitCode, 0) << info.out << info.err;
    for (const char* s : {"Stub:           setup32 9.8.7 for linux", "<Temp>\\install.ini", "<Temp>\\inst32.exe",
                          "<Temp>\\readme.txt", "<Temp>\\english.lng", "<Temp>\\deutsch.lng", "Checks:         passed",
                          "Seal:           good"})
        EXPECT_NE(info.out.find(s), std::string::npos) << s << "\n" << info.out;
    // payload/ became an archive of its own, behind the setup archive.
    const size_t at = info.out.find("Payload start:  ");
    ASSERT_NE(at, std::string::npos);
    // The label with its two spaces is 16 characters long, and the number runs from there to the
    // line's end. With the label at 100 and the newline at 120, the number starts at 116 and has
    // 120 - 100 - 16 = 4 digits.
    const std::string start = info.out.substr(at + 16, info.out.find('\n', at) - at - 16);
    // Reading the payload needs the offset, since it is a second archive further back in the same
    // file. Its members carry no <Temp> prefix, and their directories are separated by
    // backslashes.
    CommandResult list = Quarry("list --offset " + start + " " + ShellQuote(out));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(list.out.find(" bin\\tool\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" notes.txt\n"), std::string::npos) << list.out;
    // The directory is left as it was.
    EXPECT_FALSE(fs::exists(setupDir + "/payload.zolk"));
}

TEST_F(SetupDir, EachFaultIsRefusedWithWhatToDoAndInfoFindsItInAForcedSetup) {
    struct Case {
        const char* what;
        std::function<void(SetupFiles&)> damage;
        const char* message;
    } cases[] = {
        {"no engine", [](SetupFiles& t) { fs::remove(t.setupDir + "/inst32.exe"); }, "no engine <Temp>\\inst32.exe"},
        {"no install.ini", [](SetupFiles& t) { fs::remove(t.setupDir + "/install.ini"); },
         "no <Temp>\\install.ini: put install.ini"},
        {"a language without its file", [](SetupFiles& t) { fs::remove(t.setupDir + "/deutsch.lng"); },
         "names deutsch, but the setup archive has no <Temp>\\deutsch.lng: add deutsch.lng"},
        {"a Windows engine for the Linux stub",
         [](SetupFiles& t) { WriteFileBytes(t.setupDir + "/inst32.exe", PeProgram(0x14C)); },
         "is not a Linux program"},
        {"a stub that is no setup32",
         [](SetupFiles& t) { WriteFileBytes(t.dir / "stub", ElfImage(4096, 4096)); }, "is not a setup32 stub"},
        // The image decides which system a stub is for, not its note.
        {"a Windows stub whose note says linux, with a #!/bin/sh engine",
         [](SetupFiles& t) { WriteFileBytes(t.dir / "stub", PeStub(0x14C, "linux")); },
         "'s setup32 note says linux, but its image is a program for win32 (PE i686 (win32))"},
        {"a Linux stub whose note says win64",
         [](SetupFiles& t) {
             Bytes_t stub = ElfImage(4096, 4096);
             PutStubNote(stub, 1000, "win64");
             WriteFileBytes(t.dir / "stub", stub);
         },
         "'s setup32 note says win64, but its image is a program for linux (ELF)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupFiles fresh;
        c.damage(fresh);
        const std::string out = fresh.dir / "made";
        CommandResult r = RunCommand(Quarry() + " " + fresh.MakeSetup(ShellQuote(fresh.setupDir), out));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));

        CommandResult forced = RunCommand(Quarry() + " " + fresh.MakeSetup("--force " + ShellQuote(fresh.setupDir), out));
        ASSERT_EQ(forced.exitCode, 0) << forced.err;
        EXPECT_NE(forced.err.find("warning: "), std::string::npos) << forced.err;
        CommandResult info = Quarry("info " + ShellQuote(out));
        EXPECT_EQ(info.exitCode, 1) << info.out;
        EXPECT_NE(info.out.find("Checks:         failed"), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.message), std::string::npos) << info.out;
    }
}

// A block whose lengths setup32 refuses (the corrupt-file message) fails
// info too, whatever else info can still show of it.
TEST_F(SetupDir, InfoFailsABlockThatSetup32Refuses) {
    const std::string made = dir / "made";
    ASSERT_EQ(Quarry(MakeSetup(ShellQuote(setupDir), made)).exitCode, 0);
    const Bytes_t good = ReadFileBytes(made);
    CommandResult info = Quarry("info " + ShellQuote(made));
    const size_t at = info.out.find("Marker offset:  ");
    ASSERT_NE(at, std::string::npos) << info.out;
    const size_t marker = std::stoul(info.out.substr(at + 16));
    struct Case {
        const char* what;
        size_t field;  // 5: the archive's length, 9: the payload's
        int64_t value;
        const char* message;
    } cases[] = {
        {"a negative payload length", 9, -5, "the block claims a negative length"},
        {"a payload length beyond the file's end", 9, static_cast<int64_t>(good.size()),
         "the block claims more bytes than the file holds"},
        {"a payload length of the largest number", 9, 0x7FFFFFFF, "the block claims more bytes than the file holds"},
        {"a negative archive length", 5, -1, "the block claims a negative length"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes_t bad = good;
        for (int i = 0; i < 4; ++i)
            bad[marker + c.field + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(c.value) >> (8 * i));
        WriteFileBytes(dir / "bad", bad);
        CommandResult r = Quarry("info " + ShellQuote(dir / "bad"));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Checks:         passed"), std::string::npos) << r.out;
    }
}

TEST(MakeSetupChecks, WindowsStubsTakeWindowsEnginesOfTheirOwnMachine) {
    ScratchDir dir;
    struct Case {
        uint16_t stubMachine;
        const char* system;
        Bytes_t engine;
        const char* message;  // "" when the setup is made
    } cases[] = {
        {0x14C, "win32", PeProgram(0x14C), ""},
        {0x8664, "win64", PeProgram(0x8664), ""},
        {0x14C, "win32", PeProgram(0x8664), "is a Windows program for x86_64 (win64), the stub one for i686 (win32)"},
        {0x8664, "win64", Bytes("#!/bin/sh\n"), "is not a Windows program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.system) + " " + c.message);
        // The machine in the header and the system in the note are given separately, so each case
        // must pair them rightly: 0x14C with win32, 0x8664 with win64.
        const Bytes_t stub = PeStub(c.stubMachine, c.system);
        WriteFileBytes(dir / "stub.exe", stub);
        const std::string files = dir / "files";
        fs::create_directories(files);
        // The script names no languages, so no .lng files are needed and the engine is the only
        // thing that varies between cases.
        WriteFileBytes(files + "/install.ini", Bytes("[General Settings]\r\n"));
        WriteFileBytes(files + "/inst32.exe", c.engine);
        // The cases share one directory. Without this, the setup made by an earlier case would
        // still be there when a refused case checks that nothing was written.
        fs::remove(dir / "out.exe");
        CommandResult r = Quarry("make-setup --stub " + ShellQuote(dir / "stub.exe") + " " + ShellQuote(files) + " -o " +
                              ShellQuote(dir / "out.exe"));
        if (std::string(c.message).empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / "out.exe"));
        }
    }
}

// Names a Windows setup could not write there: refused for a Windows stub
// before anything is written, each named with why; the same directory with
// a Linux stub is a good setup.
TEST_F(SetupDir, AWindowsSetupRefusesNamesWindowsCannotMake) {
    const char* const kDevice = "is a name Windows keeps for a device";
    struct Case {
        const char* what;
        std::vector<std::string> payload;    // files added below payload/
        std::vector<std::string> languages;  // [Languages] keys added, each with its .lng
        std::vector<std::string> messages;
    } cases[] = {
        {"device names in payload members",
         {"NUL.txt", "aux", "COM1.log", "CONOUT$", "prn.txt", "lpt1", "conin$.dat", "Com9.x.y", "aux .", "LPT\xC2\xB9.txt"},
         {},
         {"the payload's NUL.txt: 'NUL.txt' ", "the payload's aux: ", "the payload's COM1.log: ", "the payload's CONOUT$: ",
          "the payload's prn.txt: ", "the payload's lpt1: ", "the payload's conin$.dat: ", "the payload's Com9.x.y: ",
          "the payload's aux .: ", "the payload's LPT\xC2\xB9.txt: "}},
        {"a device name in a folder's or a file's segment",
         {"sub/con.txt", "nul/x.txt"},
         {},
         {"the payload's sub/con.txt: 'con.txt' ", "the payload's nul/x.txt: 'nul' "}},
        {"names that differ only in letter case",
         {"ReadMe.TXT", "readme.txt"},
         {},
         {"the payload's ReadMe.TXT and readme.txt: names that differ only in letter case"}},
        {"language keys whose files are devices",
         {},
         {"NUL", "aux", "Com1", "CON"},
         {"[Languages] key NUL names the language file NUL.lng, which setup32 cannot make on Windows",
          "key aux names", "key Com1 names", "key CON names"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetupFiles fresh;
        WriteFileBytes(fresh.setupDir + "/inst32.exe", PeProgram(0x8664));
        WriteFileBytes(fresh.dir / "stub.exe", PeStub(0x8664, "win64"));
        for (const auto& name : c.payload) {
            fs::create_directories(fs::path(fresh.setupDir + "/payload/" + name).parent_path());
            fresh.Write("payload/" + name, name);
        }
        std::string script = "[Languages]\r\nenglish=English\r\n";
        for (const auto& key : c.languages) {
            script += key + "=\r\n";
            fresh.Write(key + ".lng", "[Texts]\r\n");
        }
        fresh.Write("install.ini", script);
        fresh.Write("english.lng", "[Texts]\r\n");

        const std::string out = fresh.dir / "made.exe";
        CommandResult r = Quarry("make-setup --stub " + ShellQuote(fresh.dir / "stub.exe") + " " +
                                 ShellQuote(fresh.setupDir) + " -o " + ShellQuote(out));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        for (const auto& m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << m << "\n" << r.err;
        if (c.messages.size() == 1 && c.languages.empty()) {
            EXPECT_EQ(r.err.find(kDevice), std::string::npos) << r.err;  // a case pair is no device
        }
        EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));

        // Linux takes every one of these names.
        fresh.Write("inst32.exe", "#!/bin/sh\nexit 0\n");
        CommandResult linux = Quarry(fresh.MakeSetup(ShellQuote(fresh.setupDir), fresh.dir / "made"));
        EXPECT_EQ(linux.exitCode, 0) << linux.err;
        EXPECT_TRUE(fs::exists(fresh.dir / "made"));
    }
}

// The level itself, written into real stubs' manifests, is checked by the
// Windows builds (tests/win32/check-execution-level.py).
TEST_F(SetupDir, AnExecutionLevelIsRefusedForALinuxStubAndAStubWithoutManifest) {
    WriteFileBytes(dir / "stub.exe", PeStub(0x14C, "win32"));
    WriteFileBytes(dir / "engine.exe", PeProgram(0x14C));
    const std::string files = dir / "files";
    fs::create_directories(files);
    WriteFileBytes(files + "/install.ini", Bytes("[General Settings]\r\n"));
    fs::copy_file(dir / "engine.exe", files + "/inst32.exe");
    struct Case {
        std::string stub, dir, message;
    } cases[] = {
        {dir / "stub", setupDir, "--execution-level is for Windows setups, and " + std::string(dir / "stub") +
                                     " is setup32 for linux; drop --execution-level"},
        {dir / "stub.exe", files, "cannot set the execution level: the program has no manifest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stub);
        const std::string out = dir / "made";
        CommandResult r = Quarry("make-setup --stub " + ShellQuote(c.stub) + " --execution-level user " +
                                 ShellQuote(c.dir) + " -o " + ShellQuote(out));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(SetupDir, AnOutputThatIsAnInputIsRefusedAndLeftAlone) {
    ASSERT_EQ(Quarry("pack --prefix '<Temp>\\' -C " + ShellQuote(setupDir) + " " + ShellQuote(dir / "setup.zolk") +
                  " install.ini inst32.exe english.lng deutsch.lng")
                  .exitCode,
              0);
    WriteFileBytes(dir / "payload.bin", Bytes("payload"));
    // The output path differs from the input's name but leads to the same file, so comparing path
    // strings alone would not catch this case.
    ASSERT_EQ(::symlink((setupDir + "/install.ini").c_str(), (dir / "link-to-script").c_str()), 0);
    struct Case {
        const char* what;
        std::string options, out;
    } cases[] = {
        {"the stub", "--archive " + ShellQuote(dir / "setup.zolk"), dir / "stub"},
        {"the archive", "--archive " + ShellQuote(dir / "setup.zolk"), dir / "setup.zolk"},
        {"the payload", "--archive " + ShellQuote(dir / "setup.zolk") + " --payload " + ShellQuote(dir / "payload.bin"),
         dir / "payload.bin"},
        {"a file of the directory, through a link", ShellQuote(setupDir), dir / "link-to-script"},
        {"a place inside payload/", ShellQuote(setupDir), setupDir + "/payload/setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output inside payload/ doesn't exist beforehand and must not exist afterwards; the
        // others must keep their bytes. Recording the state first lets one loop check both kinds.
        const bool existed = fs::exists(c.out);
        const Bytes_t before = existed ? ReadFileBytes(c.out) : Bytes_t{};
        CommandResult r = Quarry(MakeSetup(c.options, c.out));
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("write it elsewhere"), std::string::npos) << r.err;
        EXPECT_EQ(fs::exists(c.out), existed);
        if (existed) {
            EXPECT_EQ(ReadFileBytes(c.out), before);
        }
    }
}

TEST_F(SetupDir, OutputsThatAreNoRegularFilesAreWrittenToNeverReplaced) {
    ASSERT_EQ(Quarry("pack --prefix '<Temp>\\' -C " + ShellQuote(setupDir) + " " + ShellQuote(dir / "setup.zolk") +
                  " install.ini inst32.exe english.lng deutsch.lng")
                  .exitCode,
              0);
    const std::string archiveOpt = "--archive " + ShellQuote(dir / "setup.zolk");
    // This setup, written to an ordinary file, is the reference. The outputs that are written
    // through below must match it byte for byte, which relies on the same inputs giving the same
    // setup on each run.
    CommandResult file = Quarry(MakeSetup(archiveOpt, dir / "plain"));
    ASSERT_EQ(file.exitCode, 0) << file.err;
    const Bytes_t setup = ReadFileBytes(dir / "plain");

    // "-": standard output, for make-setup and pack alike.
    CommandResult toStdout = RunCommand(Quarry() + " " + MakeSetup(archiveOpt, "-") + " > " + ShellQuote(dir / "s1"));
    ASSERT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_EQ(ReadFileBytes(dir / "s1"), setup);
    // A pipeline's exit status is that of its last command, here list. Pack is therefore judged by
    // whether list can read its output and finds install.ini in it.
    CommandResult packOut = RunCommand(Quarry() + " pack -C " + ShellQuote(setupDir) + " - install.ini | " + Quarry() +
                                       " list -");
    EXPECT_EQ(packOut.exitCode, 0) << packOut.err;
    EXPECT_NE(packOut.out.find(" install.ini\n"), std::string::npos) << packOut.out;

    // /dev/stdout (a symbolic link) is written through, not replaced.
    CommandResult devStdout =
        RunCommand(Quarry() + " " + MakeSetup(archiveOpt, "/dev/stdout") + " > " + ShellQuote(dir / "s2"));
    ASSERT_EQ(devStdout.exitCode, 0) << devStdout.err;
    EXPECT_EQ(ReadFileBytes(dir / "s2"), setup);
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));

    // A FIFO stays a FIFO and its reader gets the setup.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Opening a FIFO for writing waits for a reader, so cat is started first in the background.
    // Quarry's status is saved before wait, which lets cat finish s3 before it is compared; exit
    // then passes on quarry's result and not that of wait.
    CommandResult fifo = RunCommand("cat " + ShellQuote(dir / "fifo") + " > " + ShellQuote(dir / "s3") + " & " +
                                    Quarry() + " " + MakeSetup(archiveOpt, dir / "fifo") + "; status=$?; wait; exit $status");
    ASSERT_EQ(fifo.exitCode, 0) << fifo.err;
    EXPECT_EQ(ReadFileBytes(dir / "s3"), setup);
    struct stat st {};
    // lstat looks at the name itself without following links, so this also fails if the FIFO was
    // replaced by a link or a regular file.
    ASSERT_EQ(::lstat((dir / "fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link to a file is written through; the link stays.
    WriteFileBytes(dir / "target", Bytes("old"));
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(Quarry(MakeSetup(archiveOpt, dir / "link")).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(ReadFileBytes(dir / "target"), setup);

    // A directory, or a link that leads nowhere, is refused.
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    for (const std::string& out : {dir / "folder", dir / "dangling"}) {
        CommandResult r = Quarry(MakeSetup(archiveOpt, out));
        EXPECT_EQ(r.exitCode, 1) << out;
        // Writing through the dangling link would have created its target, so the target's absence
        // shows that the refusal came before any opening for writing.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
}

TEST_F(SetupDir, TheSameFilesGiveTheSameBytesWhateverTheirTimesAndTheTimeZone) {
    // Two runs over the same contents: the files written again (newer times),
    // and another time zone. SOURCE_DATE_EPOCH lowers newer times to it;
    // --mtime sets them all.
    struct Way {
        const char* what;
        std::string env, option;
    } ways[] = {
        {"SOURCE_DATE_EPOCH", "SOURCE_DATE_EPOCH=1700000000", ""},
        {"--mtime", "", "--mtime 2023-11-14T22:13:20"},
    };
    // Both ways must end in the same instant: 1700000000 seconds is 2023-11-14 22:13:20 UTC, so a
    // single listing check serves both.
    for (const auto& w : ways) {
        SCOPED_TRACE(w.what);
        std::vector<Bytes_t> archives, setups;
        for (const char* tz : {"UTC", "Asia/Tokyo"}) {
            // The glob stands outside the quotes so that the shell expands it. It matches the
            // files with a dot in their names but not the payload directory, so notes.txt is
            // touched separately.
            RunCommand("touch " + ShellQuote(setupDir) + "/*.* " + ShellQuote(setupDir + "/payload/notes.txt"));
            // The settings go through env and so hold for that one command only; the test's own
            // time zone stays as it is.
            const std::string env = "env TZ=" + std::string(tz) + " " + w.env + " ";
            // The UTC run writes a-1 and s-1, the Tokyo run a-2 and s-2, so a-1 is still there for
            // the listing after the loop.
            const std::string archive = dir / (std::string("a-") + (tz[0] == 'U' ? "1" : "2"));
            const std::string setup = dir / (std::string("s-") + (tz[0] == 'U' ? "1" : "2"));
            CommandResult pack = RunCommand(env + Quarry() + " pack " + w.option + " -C " + ShellQuote(setupDir) + " " +
                                            ShellQuote(archive) + " .");
            ASSERT_EQ(pack.exitCode, 0) << pack.err;
            CommandResult make = RunCommand(env + Quarry() + " " + MakeSetup(w.option + " " + ShellQuote(setupDir), setup));
            ASSERT_EQ(make.exitCode, 0) << make.err;
            archives.push_back(ReadFileBytes(archive));
            setups.push_back(ReadFileBytes(setup));
            ::sleep(tz[0] == 'U' ? 2 : 0);  // the second run's files are newer
        }
        // Equality under --mtime also shows that a time given without a zone is not read as local
        // time: Tokyo is nine hours ahead of UTC, so the two runs would differ.
        EXPECT_EQ(archives[0], archives[1]);
        EXPECT_EQ(setups[0], setups[1]);
        CommandResult list = Quarry("list " + ShellQuote(dir / "a-1"));
        EXPECT_NE(list.out.find("2023-11-14 22:13:20"), std::string::npos) << list.out;
    }
    // A file older than SOURCE_DATE_EPOCH keeps its time, in UTC.
    RunCommand("touch -d '2001-02-03 04:05:06Z' " + ShellQuote(setupDir + "/readme.txt"));
    // The file's time is 13:05:06 on a Tokyo clock, yet the listing must say 04:05:06. As 2001
    // lies before the 2023 limit, SOURCE_DATE_EPOCH must not raise it.
    CommandResult pack = RunCommand("env TZ=Asia/Tokyo SOURCE_DATE_EPOCH=1700000000 " + Quarry() + " pack -C " +
                                    ShellQuote(setupDir) + " " + ShellQuote(dir / "a-3") + " readme.txt");
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_NE(Quarry("list " + ShellQuote(dir / "a-3")).out.find("2001-02-03 04:05:06"), std::string::npos);
    // A malformed environment value exits with 1, unlike a malformed --mtime, which is a mistake
    // on the command line and exits with 2.
    CommandResult bad = RunCommand("env SOURCE_DATE_EPOCH=yesterday " + Quarry() + " pack -C " + ShellQuote(setupDir) +
                                   " " + ShellQuote(dir / "a-4") + " readme.txt");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("SOURCE_DATE_EPOCH"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir / "a-4"));
}

TEST_F(SetupDir, StubAndStockEngineAreFoundInTheInstalledLayout) {
    // prefix/bin/quarry, prefix/lib/setup32/{setup32,setup32-engine}
    const std::string prefix = dir / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/lib/setup32");
    fs::copy_file(BinPath("quarry"), prefix + "/bin/quarry");
    fs::permissions(prefix + "/bin/quarry", fs::perms::owner_exec, fs::perm_options::add);
    fs::copy_file(dir / "stub", prefix + "/lib/setup32/setup32");
    WriteFileBytes(prefix + "/lib/setup32/setup32-engine", Bytes("#!/bin/sh\necho stock engine\n"));
    const std::string quarry = ShellQuote(prefix + "/bin/quarry");

    // No engine of its own, no script: --run takes the stock engine and
    // writes a minimal install.ini.
    const std::string bare = dir / "bare";
    fs::create_directories(bare + "/payload");
    WriteFileBytes(bare + "/payload/install.sh", Bytes("#!/bin/sh\necho installed\n"));
    fs::permissions(bare + "/payload/install.sh", fs::perms::owner_exec, fs::perm_options::add);
    CommandResult make = RunCommand(quarry + " make-setup --run ./install.sh " + ShellQuote(bare) + " -o " +
                                    ShellQuote(dir / "out"));
    ASSERT_EQ(make.exitCode, 0) << make.err;
    CommandResult info = RunCommand(quarry + " info " + ShellQuote(dir / "out"));
    EXPECT_EQ(info.exitCode, 0) << info.out;
    EXPECT_NE(info.out.find("Stub:           setup32 9.8.7 for linux"), std::string::npos) << info.out;
    CommandResult members = RunCommand(quarry + " extract --offset 4109 -C " + ShellQuote(dir / "x") + " " +
                                       ShellQuote(dir / "out"));
    ASSERT_EQ(members.exitCode, 0) << members.err;
    EXPECT_EQ(ReadFileText(dir / "x/<Temp>/install.ini"), "[Stock Engine]\r\nRun=./install.sh\r\n");
    EXPECT_EQ(ReadFileText(dir / "x/<Temp>/inst32.exe"), "#!/bin/sh\necho stock engine\n");

    // A script of its own gets the section added; a different Run= is refused;
    // an engine of its own and --run contradict each other.
    WriteFileBytes(bare + "/install.ini", Bytes("[General Settings]\r\nRestart Windows=0"));
    ASSERT_EQ(RunCommand(quarry + " make-setup --run ./install.sh " + ShellQuote(bare) + " -o " + ShellQuote(dir / "out"))
                  .exitCode,
              0);
    ASSERT_EQ(RunCommand(quarry + " extract --offset 4109 -C " + ShellQuote(dir / "y") + " " + ShellQuote(dir / "out"))
                  .exitCode,
              0);
    EXPECT_EQ(ReadFileText(dir / "y/<Temp>/install.ini"),
              "[General Settings]\r\nRestart Windows=0\r\n[Stock Engine]\r\nRun=./install.sh\r\n");
    WriteFileBytes(bare + "/install.ini", Bytes("[Stock Engine]\r\nRun=./other.sh\r\n"));
    CommandResult differ =
        RunCommand(quarry + " make-setup --run ./install.sh " + ShellQuote(bare) + " -o " + ShellQuote(dir / "o2"));
    EXPECT_EQ(differ.exitCode, 1);
    EXPECT_NE(differ.err.find("keep one of them"), std::string::npos) << differ.err;
    CommandResult own = RunCommand(quarry + " make-setup --run ./install.sh " + ShellQuote(setupDir) + " -o " +
                                   ShellQuote(dir / "o3"));
    EXPECT_EQ(own.exitCode, 1);
    EXPECT_NE(own.err.find("drop --run"), std::string::npos) << own.err;

    // Without the stub or the engine, quarry says where it looked.
    fs::remove(prefix + "/lib/setup32/setup32-engine");
    fs::remove(bare + "/install.ini");
    CommandResult noEngine =
        RunCommand(quarry + " make-setup --run ./install.sh " + ShellQuote(dir / "bare") + " -o " + ShellQuote(dir / "o4"));
    EXPECT_EQ(noEngine.exitCode, 1);
    EXPECT_NE(noEngine.err.find("lib/setup32/setup32-engine"), std::string::npos) << noEngine.err;
    fs::remove(prefix + "/lib/setup32/setup32");
    CommandResult noStub = RunCommand(quarry + " make-setup " + ShellQuote(setupDir) + " -o " + ShellQuote(dir / "o5"));
    EXPECT_EQ(noStub.exitCode, 1);
    EXPECT_NE(noStub.err.find("give --stub STUB"), std::string::npos) << noStub.err;
}

TEST(QuarryCommandLine, VersionUsageMistakesAndStandardInput) {
    CommandResult version = Quarry("--version");
    EXPECT_EQ(version.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // searching the rest of the text.
    EXPECT_EQ(version.out.rfind("quarry (setup32) ", 0), 0u) << version.out;

    // A mistake: one line, naming the command, and where to read more.
    struct Case {
        std::string args, message, command;
    } mistakes[] = {
        {"frob", "unknown command 'frob'", "quarry"},
        {"pack --level 12 a b", "--level", "quarry pack"},
        {"list -v -q a", "exclude each other", "quarry list"},
        {"make-setup -o x", "give a setup directory DIR, or --archive ARCHIVE", "quarry make-setup"},
        {"make-setup --stub a --target linux d -o x", "--stub", "quarry make-setup"},
        {"make-setup --archive a --run ./x -o x", "--run", "quarry make-setup"},
        {"pack --mtime yesterday a b", "not a time", "quarry pack"},
        {"info a b", "unexpected argument 'b'", "quarry info"},
    };
    for (const auto& m : mistakes) {
        CommandResult r = Quarry(m.args);
        // Exit status 2 marks a mistake in the command line; a run that fails over its files or
        // their contents exits with 1. Scripts can tell the two apart, so a new case belongs here
        // only if the arguments themselves are wrong.
        EXPECT_EQ(r.exitCode, 2) << m.args;
        EXPECT_NE(r.err.find(m.message), std::string::npos) << m.args << "\n" << r.err;
        EXPECT_NE(r.err.find("(try '" + m.command + " --help')\n"), std::string::npos) << r.err;
        // Counting newlines holds the whole message to one line, with the hint at its end, so no
        // usage text may be printed after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }

    // "-" reads standard input; -q leaves only what went wrong.
    ScratchDir dir;
    WriteFileBytes(dir / "a.txt", Bytes("some text\n"));
    ASSERT_EQ(Quarry("pack -C " + ShellQuote(dir.Path()) + " " + ShellQuote(dir / "a.zolk") + " a.txt").exitCode, 0);
    for (const char* cmd : {"list -", "test -", "test -q -"}) {
        CommandResult r = RunCommand(Quarry() + " " + cmd + " < " + ShellQuote(dir / "a.zolk"));
        EXPECT_EQ(r.exitCode, 0) << cmd << r.err;
        // Both sides are truth values: the member's name must appear for list and plain test, and
        // must be absent for "test -q -". A single comparison covers the three commands.
        EXPECT_EQ(r.out.find("a.txt") != std::string::npos, std::string(cmd) != "test -q -") << cmd << r.out;
    }
    // With no file name to give, the error must name the source as "standard input".
    CommandResult notArchive = RunCommand(Quarry() + " list - < " + ShellQuote(dir / "a.txt"));
    EXPECT_EQ(notArchive.exitCode, 1);
    EXPECT_NE(notArchive.err.find("standard input: not an archive"), std::string::npos) << notArchive.err;

    for (const char* cmd : {"list", "test", "extract", "pack", "make-setup", "info"}) {
        CommandResult help = Quarry(std::string(cmd) + " --help");
        EXPECT_EQ(help.exitCode, 0) << cmd;
        // Help that was asked for goes to standard output with status 0, unlike the hints for
        // mistakes, which go to standard error. It must begin with the usage line of the command
        // in question.
        EXPECT_EQ(help.out.rfind(std::string("Usage: quarry ") + cmd, 0), 0u) << help.out;
        EXPECT_NE(help.out.find("  -h, --help "), std::string::npos) << help.out;
    }
}
