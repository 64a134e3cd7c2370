// The stock engine (setup32-engine): run directly on a hand-off file the test
// writes (what it expands, where it runs the author's command, the status it
// ends with, and every way it refuses), and packed as inst32.exe into a real
// setup made by quarry: the tree it installs is the tree the author packed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <zlib.h>

#include "format/payload_layout.h"
#include "format/seal_layout.h"
#include "tests/support/elf_image.h"
#include "tests/support/setup_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

constexpr int kEngineFailure = 125;

std::string EnginePath() { return BinPath("setup32-engine"); }

// The author's install script: notes its working directory, its arguments
// and the files it sees, then runs tail (the case's own lines).
std::string InstallScript(const std::string& tail) {
    return "#!/bin/sh\n"
           "pwd -P > \"$E2E_RECORD/cwd\"\n"
           "printf '%s|' \"$@\" > \"$E2E_RECORD/args\"\n"
           "find . -type f | LC_ALL=C sort > \"$E2E_RECORD/files\"\n" +
           tail + "\n";
}

// A work folder as setup32 leaves it for the engine: the hand-off file and
// install.ini side by side, and a "setup file" that holds the payload
// archive at an offset, behind bytes of its own.
class StockEngine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(EnginePath())) GTEST_SKIP() << EnginePath() << " has not been built";
        fs::create_directories(work());
        fs::create_directories(record());
        // As from a desktop: a display, and stand-ins for the dialog and the
        // log that note their arguments.
        fs::create_directories(standIns());
        for (const char* name : {"zenity", "logger"})
            WriteExecutable(standIns() + "/" + name,
                            Bytes("#!/bin/sh\n{ printf '%s' " + std::string(name) +
                                  "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
                                  ShellQuote(record() + "/desktop-calls") + "\n"));
    }

    std::string work() const { return dir_ / "work dir"; }  // a blank, as in real temporary paths
    std::string record() const { return dir_ / "record"; }
    std::string standIns() const { return dir_ / "stand-ins"; }
    std::string handOff() const { return work() + "/setup.ini"; }
    std::string Record(const std::string& name) const { return ReadFileText(record() + "/" + name); }

    void WriteScript(const std::string& run) {
        WriteFileBytes(work() + "/install.ini",
                       Bytes("[General Settings]\r\nRestart Windows=0\r\n\r\n[Stock Engine]\r\nRun=" + run + "\r\n"));
    }

    // An empty work folder again but for a script that runs ./install.sh:
    // where each case of a table starts.
    void FreshWork() {
        fs::remove_all(work());
        fs::create_directories(work());
        WriteScript("./install.sh");
    }

    // Writes the setup file (a stub image, the block with a small archive
    // and the payload, and the seal over the block unless sealed is false)
    // and a hand-off file naming it, with sizeDelta added to the true size.
    void WritePayload(const std::vector<uint8_t>& payload, int64_t sizeDelta = 0, bool sealed = true) {
        WriteFileBytes(setupFile(), SetupFile(payload, sealed));
        WriteHandOff(setupFile(), kStart, static_cast<int64_t>(payload.size()) + sizeDelta);
    }
    void WriteHandOff(const std::string& source, int64_t start, int64_t size) {
        WriteFileBytes(handOff(), Bytes("[Params]\r\nStart=" + std::to_string(start) +
                                        "\r\nSize=" + std::to_string(size) + "\r\nSource=" + source +
                                        "\r\nReadMe=" + work() + "/readme.txt\r\nTemp=" + work() +
                                        "/setup.tmp\r\n"));
    }
    std::string setupFile() const { return dir_ / "my-setup"; }

    // Where the payload starts in the setup files SetupFile makes.
    static constexpr int64_t kImageEnd = 4096;
    static constexpr const char* kArchive = "the setup archive";
    static constexpr int64_t kStart = kImageEnd + payload_layout::kBlockHeaderSize + 17;
    static std::vector<uint8_t> SetupFile(const std::vector<uint8_t>& payload, bool sealed = true) {
        static_assert(std::char_traits<char>::length(kArchive) == 17);
        std::vector<uint8_t> setup = ElfImage(kImageEnd, kImageEnd);
        const std::vector<uint8_t> block = SetupBlock(Bytes(kArchive), payload);
        setup.insert(setup.end(), block.begin(), block.end());
        if (sealed) {
            const auto trailer =
                seal_layout::Trailer(static_cast<uint32_t>(crc32(0, block.data(), static_cast<uInt>(block.size()))));
            setup.insert(setup.end(), trailer.begin(), trailer.end());
        }
        return setup;
    }

    void AppendToHandOff(const std::string& text) {
        std::vector<uint8_t> bytes = ReadFileBytes(handOff());
        bytes.insert(bytes.end(), text.begin(), text.end());
        WriteFileBytes(handOff(), bytes);
    }

    // A stock payload of files (name, content; a name ending in .sh is
    // made executable): GNU tar's stream, through compressor ("zstd -q -c",
    // "xz -c", "cat"), with GNU tar's own flags added.
    std::vector<uint8_t> PackedPayload(const std::vector<std::pair<std::string, std::string>>& files,
                                       const std::string& compressor = "zstd -q -c", const std::string& tarFlags = "") {
        const std::string src = dir_ / "src";
        fs::remove_all(src);
        fs::create_directories(src);
        std::string names;
        for (const auto& [name, content] : files) {
            fs::create_directories(fs::path(src + "/" + name).parent_path());
            WriteFileBytes(src + "/" + name, Bytes(content));
            if (name.size() > 3 && name.substr(name.size() - 3) == ".sh") chmod((src + "/" + name).c_str(), 0755);
            names += ' ';
            names += ShellQuote(name);
        }
        const std::string payload = dir_ / "payload.tar.x";
        CommandResult r = RunCommand("tar --format=pax -C " + ShellQuote(src) + " -cf - " + tarFlags + names + " | " +
                                     compressor + " > " + ShellQuote(payload));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadFileBytes(payload);
    }

    // A real setup made by quarry from the built setup32: the stock engine
    // as inst32.exe, an install.ini of [Stock Engine] Run=run, the payload
    // packed from files. Its path; empty when it could not be made.
    std::string MakeRealSetup(const SetupSandbox& sandbox, const std::string& run,
                              const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string archiveDir = sandbox.Path("archive");
        fs::create_directories(archiveDir);
        fs::copy_file(EnginePath(), archiveDir + "/inst32.exe");
        WriteFileBytes(archiveDir + "/install.ini", Bytes("[Stock Engine]\r\nRun=" + run + "\r\n"));
        WriteFileBytes(sandbox.Path("payload.zolk"), PackedPayload(files));
        const std::string quarry = ShellQuote(BinPath("quarry"));
        const std::string setup = sandbox.Path("my-setup");
        CommandResult made = RunCommand(quarry + " pack --prefix '<Temp>\\' -C " + ShellQuote(archiveDir) + " " +
                                        ShellQuote(sandbox.Path("setup.zolk")) + " install.ini inst32.exe && " +
                                        quarry + " make-setup --stub " + ShellQuote(Setup32Path()) + " --archive " +
                                        ShellQuote(sandbox.Path("setup.zolk")) + " --payload " +
                                        ShellQuote(sandbox.Path("payload.zolk")) + " -o " + ShellQuote(setup));
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return made.exitCode == 0 ? setup : "";
    }

    CommandResult RunEngine(const std::string& arguments, const std::string& environment = "") {
        return RunCommand("cd " + ShellQuote(dir_.Path()) + " && E2E_RECORD=" + ShellQuote(record()) +
                          " DISPLAY=:7 WAYLAND_DISPLAY= PATH=" + ShellQuote(standIns() + ":/usr/bin:/bin") + " " +
                          environment + " " + ShellQuote(EnginePath()) + " " + arguments + " </dev/null");
    }
    CommandResult RunEngine() { return RunEngine(ShellQuote(handOff())); }

    ScratchDir dir_;
};

TEST_F(StockEngine, ExpandsThePayloadRunsTheCommandThereAndEndsWithItsStatus) {
    WritePayload(PackedPayload({{"install.sh", InstallScript("exit 3")},
                                {"data/notes.txt", std::string(5000, 'n') + "end"},
                                {"empty.txt", ""}}));
    WriteScript("./install.sh one \"two words\" '$HOME'");
    CommandResult r = RunEngine();
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(record() + "/desktop-calls")) << "the command's status is no failure of the engine";
    const std::string payload = fs::canonical(work() + "/payload").string();
    EXPECT_EQ(Record("cwd"), payload + "\n");
    EXPECT_EQ(Record("args"), "one|two words|$HOME|");
    EXPECT_EQ(Record("files"), "./data/notes.txt\n./empty.txt\n./install.sh\n");
    EXPECT_EQ(ReadFileText(payload + "/data/notes.txt"), std::string(5000, 'n') + "end");
    // The modes are the payload's own.
    EXPECT_NE(fs::status(payload + "/install.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(fs::status(payload + "/data/notes.txt").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// Every way the stream may come: zstd, xz and stored, as the tools make
// them; each installed into Target= (made with its parents, from $HOME)
// and run there, and Run= left out only installs.
TEST_F(StockEngine, InstallsIntoTargetFromEveryCodec) {
    const std::string home = dir_ / "home";
    fs::create_directories(home);
    for (const char* compressor : {"zstd -q -c", "xz -c", "xz -c --check=sha256", "cat"}) {
        SCOPED_TRACE(compressor);
        fs::remove_all(home + "/apps");
        fs::remove(record() + "/cwd");
        WritePayload(PackedPayload({{"install.sh", InstallScript("exit 4")}, {"lib/x.txt", "x"}}, compressor));
        WriteFileBytes(work() + "/install.ini",
                       Bytes("[Stock Engine]\r\nTarget=$HOME/apps/my app\r\nRun=./install.sh a\r\n"));
        CommandResult r = RunEngine(ShellQuote(handOff()), "HOME=" + ShellQuote(home));
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_EQ(Record("cwd"), home + "/apps/my app\n");
        EXPECT_EQ(ReadFileText(home + "/apps/my app/lib/x.txt"), "x");
        EXPECT_FALSE(fs::exists(work() + "/payload"));
    }
    fs::remove_all(home + "/apps");
    fs::remove(record() + "/cwd");
    WriteFileBytes(work() + "/install.ini", Bytes("[Stock Engine]\r\nTarget=~/apps\r\n"));
    CommandResult r = RunEngine(ShellQuote(handOff()), "HOME=" + ShellQuote(home));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(home + "/apps/install.sh"));
    EXPECT_FALSE(fs::exists(record() + "/cwd")) << "no Run=, nothing run";
}

// A stream damaged anywhere is found before anything runs: into a new
// folder, what was written is removed again, folders made for it too; into
// a folder that stands, nothing is written at all, and the user's file
// there stays as it was.
TEST_F(StockEngine, ADamagedStreamLeavesNothingBehindAndRunsNothing) {
    const std::vector<uint8_t> noise = RandomBytes(300000, 11);
    const std::string big(noise.begin(), noise.end());
    const std::vector<uint8_t> whole = PackedPayload({{"install.sh", InstallScript("exit 0")}, {"data/big.bin", big},
                                                      {"data/z.txt", "last"}});
    const std::string target = dir_ / "apps";
    for (const size_t at : {size_t{20}, whole.size() / 2, whole.size() - 6}) {
        for (const bool standing : {false, true}) {
            SCOPED_TRACE(std::to_string(at) + (standing ? " into a folder that stands" : " into a new folder"));
            fs::remove_all(target);
            if (standing) {
                fs::create_directories(target + "/data");
                WriteFileBytes(target + "/data/z.txt", Bytes("the user's"));
            }
            std::vector<uint8_t> damaged = whole;
            damaged[at] ^= 0x5A;
            WritePayload(damaged);
            WriteFileBytes(work() + "/install.ini",
                           Bytes("[Stock Engine]\r\nTarget=" + target + "/new/folder\r\nRun=./install.sh\r\n"));
            if (standing)
                WriteFileBytes(work() + "/install.ini",
                               Bytes("[Stock Engine]\r\nTarget=" + target + "\r\nRun=./install.sh\r\n"));
            CommandResult r = RunEngine();
            EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
            EXPECT_NE(r.err.find("the payload is damaged"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(record() + "/cwd")) << "the command ran";
            if (standing) {
                EXPECT_EQ(ReadFileText(target + "/data/z.txt"), "the user's");
                EXPECT_FALSE(fs::exists(target + "/install.sh"));
            } else {
                EXPECT_FALSE(fs::exists(target)) << "left behind: " << target;
            }
        }
    }
    // Without Target=: payload/ of the work folder goes.
    std::vector<uint8_t> damaged = whole;
    damaged[whole.size() / 2] ^= 0x5A;
    WritePayload(damaged);
    WriteScript("./install.sh");
    CommandResult r = RunEngine();
    EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
    EXPECT_FALSE(fs::exists(work() + "/payload"));
}

// What the author's command ends with is what the engine ends with.
TEST_F(StockEngine, PassesTheCommandsEndOn) {
    struct Case {
        std::string run;
        int status;
        const char* err;  // a part of standard error
    } cases[] = {
        {"sh install.sh", 0, ""},
        {"exit 42", 42, ""},
        {"kill -TERM $$", 128 + 15, ""},
        {"./not-there.sh", 127, "not-there.sh"},
        {"cat missing.txt; exit 0", 0, "missing.txt"},
        // Longer than the system passes to a program: the engine's own
        // failure, not the shell's "not found".
        {"true " + std::string(128 * 1024, 'x'), kEngineFailure, "setup32-engine: cannot start /bin/sh: Argument list too long"},
    };
    WritePayload(PackedPayload({{"install.sh", InstallScript("exit 0")}}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run.substr(0, 40));
        fs::remove_all(work() + "/payload");
        WriteScript(c.run);
        CommandResult r = RunEngine();
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

// A stop that reaches the engine (setup32 passes Ctrl-C, SIGTERM and SIGHUP
// on to it) goes to the author's command, which decides how to end.
TEST_F(StockEngine, PassesAStopOnToTheCommand) {
    WritePayload(PackedPayload({{"install.sh", InstallScript("exit 0")}}));
    for (const char* signal : {"TERM", "INT", "HUP"}) {
        SCOPED_TRACE(signal);
        fs::remove_all(work() + "/payload");
        fs::remove(record() + "/ready");
        fs::remove(record() + "/trapped");
        WriteScript(std::string("trap 'echo ") + signal + " > \"$E2E_RECORD/trapped\"; exit 9' " + signal +
                    "; touch \"$E2E_RECORD/ready\"; while :; do sleep 0.05; done");
        // The engine in the background; the stop once the command is ready.
        CommandResult r = RunEngine(ShellQuote(handOff()) + " & engine=$!; while [ ! -e " +
                                    ShellQuote(record() + "/ready") + " ]; do sleep 0.05; done; kill -" + signal +
                                    " $engine; wait $engine");
        EXPECT_EQ(r.exitCode, 9) << r.err;
        EXPECT_EQ(Record("trapped"), std::string(signal) + "\n");
    }
}

// The engine's own failures: a message that says what is wrong, status
// 125, and the author's command is never started.
TEST_F(StockEngine, RefusesWithAMessageAndRunsNothing) {
    const std::vector<uint8_t> good = PackedPayload({{"install.sh", InstallScript("exit 0")}});
    std::vector<uint8_t> damaged = PackedPayload({{"install.sh", InstallScript(std::string(3000, '#') + "\nexit 0")}});
    damaged[damaged.size() - 10] ^= 0x5A;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string arguments;  // empty: the hand-off file
        const char* message;
    } cases[] = {
        {"no argument", [&]() { WritePayload(good); }, " ", "usage: setup32-engine HAND-OFF-FILE"},
        {"no hand-off file", [&]() { WritePayload(good); }, "no-such.ini",
         "no-such.ini: cannot read the hand-off file: No such file or directory"},
        {"no [Params]",
         [&]() {
             WritePayload(good);
             WriteFileBytes(handOff(), Bytes("[Other]\r\nStart=1\r\n"));
         },
         "", "no [Params] section"},
        {"payload beyond the file's end", [&]() { WritePayload(good, 100); }, "",
         "is shorter than Start + Size"},
        // A lying hand-off file: sums that overflow, a place no seek reaches.
        {"Start far beyond the file's end",
         [&]() {
             WritePayload(good);
             WriteHandOff(setupFile(), 4611686018427387904, static_cast<int64_t>(good.size()));
         },
         "", "is shorter than Start + Size (4611686018427387904 + "},
        {"Start + Size beyond the largest number",
         [&]() {
             WritePayload(good);
             WriteHandOff(setupFile(), 9223372036854775000, 9223372036854775000);
         },
         "", "is shorter than Start + Size"},
        {"Size the largest number",
         [&]() {
             WritePayload(good);
             WriteHandOff(setupFile(), kStart, 9223372036854775807);
         },
         "", "is shorter than Start + Size"},
        {"damaged payload", [&]() { WritePayload(damaged); }, "", "the payload is damaged"},
        {"an archive payload of old",
         [&]() { WritePayload(BuildArchive({StoredMember("install.sh", Bytes("exit 0"))})); }, "",
         "is no tar stream (stored, or compressed by zstd or xz)"},
        {"a Target= that is no absolute folder",
         [&]() {
             WritePayload(good);
             WriteFileBytes(work() + "/install.ini", Bytes("[Stock Engine]\r\nTarget=apps/x\r\nRun=./install.sh\r\n"));
         },
         "", "Target=apps/x is no absolute folder"},
        {"a Target= with another variable",
         [&]() {
             WritePayload(good);
             WriteFileBytes(work() + "/install.ini", Bytes("[Stock Engine]\r\nTarget=$PREFIX/x\r\n"));
         },
         "", "only ~ and $HOME are filled in"},
        {"a Target= that is a file",
         [&]() {
             WritePayload(good);
             WriteFileBytes(dir_ / "a-file", Bytes("x"));
             WriteFileBytes(work() + "/install.ini",
                            Bytes("[Stock Engine]\r\nTarget=" + std::string(dir_ / "a-file") + "\r\n"));
         },
         "", "is no folder"},
        {"no Run=",
         [&]() {
             WritePayload(good);
             WriteFileBytes(work() + "/install.ini", Bytes("[Stock Engine]\r\nRun=\r\n"));
         },
         "", "no Run= in section [Stock Engine]"},
        {"no install.ini",
         [&]() {
             WritePayload(good);
             fs::remove(work() + "/install.ini");
         },
         "", "no Run= in section [Stock Engine]"},
        {"payload folder in the way",
         [&]() {
             WritePayload(good);
             WriteFileBytes(work() + "/payload", Bytes("x"));
         },
         "", "payload exists already"},
        {"a '..' member",
         [&]() {
             WritePayload(PackedPayload({{"install.sh", "exit 0"}, {"escaped.txt", "out"}}, "zstd -q -c",
                                        "-P --transform=s,^escaped,../../escaped,"));
         },
         "", "unsafe member name (a '..' segment)"},
        {"an absolute member",
         [&]() {
             WritePayload(PackedPayload({{"install.sh", "exit 0"}, {"absolute.txt", "x"}}, "zstd -q -c",
                                        "-P --transform=s,^absolute,/tmp/absolute,"));
         },
         "", "absolute member name"},
        {"[Arguments] short of its Count",
         [&]() {
             WritePayload(good);
             AppendToHandOff("[Arguments]\r\nCount=2\r\n1=a\r\n");
         },
         "", "[Arguments] has no 2= key"},
        {"[Arguments] with a broken escape",
         [&]() {
             WritePayload(good);
             AppendToHandOff("[Arguments]\r\nCount=1\r\n1=100%4\r\n");
         },
         "", "[Arguments] 1= is not an encoded argument"},
        {"[Arguments] without a Count",
         [&]() {
             WritePayload(good);
             AppendToHandOff("[Arguments]\r\n1=a\r\n");
         },
         "", "[Arguments] has no usable Count="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        c.prepare();
        CommandResult r = c.arguments.empty() ? RunEngine() : RunEngine(c.arguments);
        EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
        EXPECT_NE(r.err.find("setup32-engine: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // No terminal on standard error: shown in the dialog and logged too.
        const std::string calls = Record("desktop-calls");
        fs::remove(record() + "/desktop-calls");
        EXPECT_EQ(calls.rfind("zenity [--error] [--no-markup] [--title=setup32-engine] [--text=", 0), 0) << calls;
        EXPECT_NE(calls.find("\nlogger [-t] [setup32-engine] [-p] [user.err] [--] [setup32-engine: "),
                  std::string::npos) << calls;
        EXPECT_NE(calls.find(c.message), calls.rfind(c.message)) << "the message in both: " << calls;
        EXPECT_FALSE(fs::exists(record() + "/cwd")) << "the command ran";
        EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
    }
}

// The engine acts only on bytes it checked itself, read through the one
// handle it opened: the seal of that file and the payload's place in its
// block. Another setup put in place of the one setup32 checked, a payload
// changed after it was sealed, or a hand-off file that points elsewhere is
// refused, and nothing is written or run.
TEST_F(StockEngine, ActsOnlyOnBytesWhoseSealItChecked) {
    const std::vector<uint8_t> payload = PackedPayload({{"install.sh", InstallScript("exit 0")}});
    const auto size = static_cast<int64_t>(payload.size());
    const std::vector<uint8_t> other =
        PackedPayload({{"install.sh", InstallScript("echo another setup's payload; exit 0")}});
    auto flipped = [&](int64_t at) {
        std::vector<uint8_t> b = SetupFile(payload);
        b[static_cast<size_t>(at)] ^= 0x20;
        return b;
    };
    std::vector<uint8_t> noImage = RandomBytes(1000, 7);
    noImage.insert(noImage.end(), payload.begin(), payload.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> setup;
        int64_t start, size;
        const char* message;
    } cases[] = {
        {"another sealed setup in its place", SetupFile(other), kStart, size,
         "holds no setup block whose payload lies at Start="},
        {"a setup without a seal", SetupFile(payload, false), kStart, size, "carries no seal"},
        {"a payload byte changed after sealing", flipped(kStart + size - 1), kStart, size, "does not hold"},
        {"an archive byte changed after sealing", flipped(kStart - 3), kStart, size, "does not hold"},
        {"Start inside the payload", SetupFile(payload), kStart + 1, size - 1, "holds no setup block"},
        {"no setup block: bytes and the payload", noImage, 1000, size, "holds no setup block"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        WriteFileBytes(setupFile(), c.setup);
        WriteHandOff(setupFile(), c.start, c.size);
        CommandResult r = RunEngine();
        EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
        EXPECT_NE(r.err.find("setup32-engine: the "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work() + "/payload")) << "written from bytes not checked";
        EXPECT_FALSE(fs::exists(record() + "/cwd")) << "the command ran";
    }
}

// A Source that is no regular file is refused at once: a FIFO is not
// waited on, a device or a folder is not read.
TEST_F(StockEngine, RefusesASourceThatIsNoRegularFile) {
    const std::string fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder");
    WriteScript("./install.sh");
    for (const std::string& source : {fifo, std::string("/dev/zero"), dir_ / "folder"}) {
        SCOPED_TRACE(source);
        WriteHandOff(source, 0, 100);
        CommandResult r = RunCommand("timeout 20 " + ShellQuote(EnginePath()) + " " + ShellQuote(handOff()) +
                                     " </dev/null");
        EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
        EXPECT_NE(r.err.find("the setup file (Source=" + source + "): Cannot open file " + source + ": "),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(work() + "/payload"));
    }
}

// The engine's messages name files as the system does, never in the
// archive's backslash form.
TEST_F(StockEngine, NamesFilesNatively) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string message;
    } cases[] = {
        {"no setup file",
         [&]() { WriteHandOff(dir_ / "no-such-setup", 0, 100); },
         "Cannot open file " + (dir_ / "no-such-setup") + ": No such file or directory"},
        {"a member whose file cannot be made",
         [&]() {
             WritePayload(PackedPayload({{"install.sh", "exit 0"}, {"x", "x"}}, "zstd -q -c",
                                        "-P --transform=s,^x$,sub/" + std::string(300, 'n') + ","));
         },
         work() + "/payload/sub/" + std::string(300, 'n') + ": File name too long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        c.prepare();
        CommandResult r = RunEngine();
        EXPECT_EQ(r.exitCode, kEngineFailure) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\\'), std::string::npos) << r.err;
    }
}

// The archive payload's reader (engine/payload.h), which the demo engine
// uses: every member must hold (its sizes, its data's place, its sum:
// stored members too) before anything is written, so that a payload with
// one bad member behind a good one leaves no folder.
TEST_F(StockEngine, TheArchiveReaderRefusesAMemberThatDoesNotHoldBeforeWritingAnything) {
    const TestMember first = StoredMember("install.sh", Bytes("exit 0"));
    auto with = [](TestMember m, const std::function<void(TestMember&)>& change) {
        change(m);
        return m;
    };
    const TestMember data = StoredMember("data.bin", Bytes("hello"));
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        const char* message;
    } cases[] = {
        {"a stored member with a wrong sum", BuildArchive({first, with(data, [](TestMember& m) { m.checksum += 1; })}),
         "data.bin: its data do not match its checksum"},
        {"a stored member claiming 1000 bytes, holding 5",
         BuildArchive({first, with(data, [](TestMember& m) { m.unpackedSize = 1000; })}),
         "data.bin: it is stored, but its header gives 1000 bytes and it holds 5"},
        {"a packed size of -1",
         BuildArchive({first, with(data, [](TestMember& m) { m.compressedSize = -1; })}, "NON", 11),
         "data.bin: its header gives a packed size of -1"},
        {"a negative unpacked size",
         BuildArchive({first, with(data, [](TestMember& m) { m.unpackedSize = -5; })}, "NON", 100),
         "data.bin: its header gives an unpacked size of -5"},
        {"data that run past the payload's end",
         BuildArchive({first, with(data, [](TestMember& m) { m.compressedSize = 5000; })}),
         "data.bin: its data (5000 bytes at offset"},
        {"members that end before the total size", BuildArchive({first, data}, "NON", 100),
         "cannot be read, and its total size (100 bytes) is not reached"},
        {"a run-length member that expands to less than it claims",
         BuildArchive({first, with(RleMember("data.bin", "abc"), [](TestMember& m) { m.unpackedSize = 7; })}, "RLE"),
         "data.bin: it expands to 3 bytes, its header gives 7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        WritePayload(c.payload);
        CommandResult r = RunCommand("INST32_TARGET=" + ShellQuote(work() + "/payload") + " " +
                                     ShellQuote(BinPath("demo_engine")) + " " + ShellQuote(handOff()) + " </dev/null");
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work() + "/payload")) << "written before the test ended";
    }
}

// The whole road: a setup made by quarry from the stock engine and a
// payload with an install script, run by setup32.
TEST_F(StockEngine, RunsInsideARealSetup) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    SetupSandbox sandbox("t m p");
    // The author's own .tar.xz, taken as it is.
    const std::vector<uint8_t> payload =
        PackedPayload({{"install.sh", InstallScript("cat lib/data.txt > \"$E2E_RECORD/data\"; exit 3")},
                       {"lib/data.txt", "payload data\n"}},
                      "xz -c");
    WriteFileBytes(sandbox.Path("payload.tar.xz"), payload);
    const std::string setupDir = sandbox.Path("setup");
    fs::create_directories(setupDir);
    const std::string setup = sandbox.Path("my-setup");
    CommandResult made = RunCommand(ShellQuote(BinPath("quarry")) + " make-setup --stub " + ShellQuote(Setup32Path()) +
                                    " --run './install.sh --quiet' --payload " +
                                    ShellQuote(sandbox.Path("payload.tar.xz")) + " " + ShellQuote(setupDir) + " -o " +
                                    ShellQuote(setup));
    ASSERT_EQ(made.exitCode, 0) << made.err;

    SetupOutcome run = RunSetup(sandbox, setup, {{"E2E_RECORD", sandbox.RecordDir()}});
    ASSERT_TRUE(run.exited) << run.err;
    const std::string cwd = ReadFileText(sandbox.RecordDir() + "/cwd");
    const std::string tmp = fs::canonical(sandbox.TmpDir()).string();
    EXPECT_EQ(cwd.rfind(tmp + "/setup32-", 0), 0u) << cwd;
    EXPECT_EQ(cwd.substr(cwd.size() - std::string("/payload\n").size()), "/payload\n") << cwd;
    EXPECT_EQ(ReadFileText(sandbox.RecordDir() + "/args"), "--quiet|");
    EXPECT_EQ(ReadFileText(sandbox.RecordDir() + "/data"), "payload data\n");
    EXPECT_EQ(sandbox.TmpDirEntries(), std::vector<std::string>{}) << "files left behind in TMPDIR";
}

// The setup's own arguments reach the author's command after its own words,
// each exactly as given: through setup32's hand-off file, the engine and the
// shell, none of which reads them as text of its own.
TEST_F(StockEngine, PassesTheSetupsArgumentsOnExactly) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    const std::vector<std::string> arguments = {
        "--prefix", "/opt/x y", "", " lead", "trail ", "  ", "\"quoted\"", "it's", "a=b", "x;y", "#hash", ";semi",
        "back\\slash\\", "\\\"", "%41", "%", "100%", "-", "-x", "$HOME", "`id`", "$(id)", "*", "a|b&c>d<e",
        "tab\there", "line\nbreak", "cr\r", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "\xff\xfe not UTF-8",
        "[Params]", "Count=99", "Start=0"};
    SetupSandbox sandbox("t m p");
    const std::string setup =
        MakeRealSetup(sandbox, "./install.sh --own 'word two'",
                      {{"install.sh", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$E2E_RECORD/argv\"\n"}});
    ASSERT_FALSE(setup.empty());

    RunLimits limits;
    limits.arguments = arguments;
    SetupOutcome run = RunSetup(sandbox, setup, {{"E2E_RECORD", sandbox.RecordDir()}}, limits);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string want = std::string("--own") + '\0' + "word two" + '\0';
    for (const std::string& a : arguments) want += a + '\0';
    const std::string got = ReadFileText(sandbox.RecordDir() + "/argv");
    EXPECT_EQ(got, want);
    // Without arguments the command is run as it always was.
    run = RunSetup(sandbox, setup, {{"E2E_RECORD", sandbox.RecordDir()}});
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(ReadFileText(sandbox.RecordDir() + "/argv"), std::string("--own") + '\0' + "word two" + '\0');
}

// make-setup --run beside a script of the author's: Run= is read as the
// stock engine reads it (blanks dropped, repeated sections merged, the first
// key wins), so a setup is made only when it runs what --run asks.
TEST_F(StockEngine, MakeSetupRunsWhatRunAsksOrRefuses) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    struct Case {
        const char* script;
        bool made;
    };
    const Case cases[] = {
        {"[Stock Engine]\r\nRun = ./a.sh\r\n", false},
        {"[Stock Engine]\r\nRun=./a.sh\r\n", false},
        {"[Stock Engine]\r\nRun =\r\n", false},
        {"[Stock Engine]\r\n\r\n[stock engine]\r\nRun=./a.sh\r\n", false},
        {"[stock engine]\r\n run = ./b.sh \r\n", true},
        {"[General Settings]\r\nRestart Windows=0", true},
        {"[Stock Engine]\r\nNote=kept\r\n", true},
    };
    const std::string quarry = ShellQuote(BinPath("quarry"));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        SetupSandbox sandbox("t m p");
        const std::string setupDir = sandbox.Path("setup-" + std::to_string(++n));
        fs::create_directories(setupDir + "/payload");
        WriteFileBytes(setupDir + "/install.ini", Bytes(c.script));
        for (const char* name : {"a", "b"}) {
            const std::string script = setupDir + "/payload/" + name + ".sh";
            WriteFileBytes(script, Bytes(std::string("#!/bin/sh\necho ") + name + " > \"$E2E_RECORD/ran\"\n"));
            chmod(script.c_str(), 0755);
        }
        const std::string setup = sandbox.Path("my-setup");
        CommandResult made = RunCommand(quarry + " make-setup --stub " + ShellQuote(Setup32Path()) +
                                        " --run ./b.sh " + ShellQuote(setupDir) + " -o " + ShellQuote(setup));
        if (!c.made) {
            EXPECT_EQ(made.exitCode, 1) << made.err;
            EXPECT_NE(made.err.find("keep one of them"), std::string::npos) << made.err;
            EXPECT_FALSE(fs::exists(setup));
            continue;
        }
        ASSERT_EQ(made.exitCode, 0) << made.err;
        SetupOutcome run = RunSetup(sandbox, setup, {{"E2E_RECORD", sandbox.RecordDir()}});
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(ReadFileText(sandbox.RecordDir() + "/ran"), "b\n") << run.err;
    }
}

}  // namespace

namespace {

// What a tree holds, entry by entry (the entry itself, links not followed):
// kind, mode, size, time, the bytes of a file, a link's text, and which
// files are one (hard links: the first name of each).
std::map<std::string, std::string> TreeFacts(const std::string& root) {
    std::map<std::string, std::string> facts;
    std::map<std::pair<dev_t, ino_t>, std::string> firstName;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        const std::string name = fs::relative(it->path(), root).string();
        struct stat st;
        lstat(path.c_str(), &st);
        std::string f = "mode " + std::to_string(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            f = "link to " + fs::read_symlink(it->path()).string();  // a link's mode means nothing
        } else if (S_ISDIR(st.st_mode)) {
            f += " folder, time " + std::to_string(st.st_mtime);
        } else {
            f += " file of " + std::to_string(st.st_size) + " bytes, time " + std::to_string(st.st_mtime);
            const auto [at, added] = firstName.emplace(std::make_pair(st.st_dev, st.st_ino), name);
            f += ", one with " + at->second;
            const std::vector<uint8_t> bytes = ReadFileBytes(path);
            f += ", sum " + std::to_string(std::hash<std::string>()(std::string(bytes.begin(), bytes.end())));
        }
        facts[name] = f;
    }
    return facts;
}

}  // namespace

// The tree the user gets is the tree the author packed: modes (executable,
// private), empty and nested empty folders, links to a file and to a
// folder inside the tree, a hard-linked pair, names in several scripts,
// with blanks and a leading '-', an empty file and one of several MB; by
// make-setup's default (zstd) into the run's work folder and by xz into
// --install-to's folder.
TEST_F(StockEngine, ASetupInstallsTheTreeAsPacked) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    SetupSandbox sandbox("t m p");
    const std::string setupDir = sandbox.Path("setup");
    const std::string tree = setupDir + "/payload";
    for (const char* d : {"bin", "empty", "nested/empty/deeper", "private", "日本語", "docs"}) fs::create_directories(tree + "/" + d);
    WriteExecutable(tree + "/bin/tool", Bytes("#!/bin/sh\necho tool\n"));
    WriteFileBytes(tree + "/private/key", Bytes("secret"));
    chmod((tree + "/private/key").c_str(), 0600);
    chmod((tree + "/private").c_str(), 0700);
    WriteFileBytes(tree + "/Zoë.txt", Bytes("zoe"));
    WriteFileBytes(tree + "/日本語/データ.bin", Bytes("data"));
    WriteFileBytes(tree + "/Ελληνικά и кириллица.txt", Bytes("text"));
    WriteFileBytes(tree + "/with blank.txt", Bytes("blank"));
    WriteFileBytes(tree + "/-leading dash", Bytes("dash"));
    WriteFileBytes(tree + "/docs/empty.txt", {});
    WriteFileBytes(tree + "/docs/big.bin", RandomBytes(3 << 20, 5));
    fs::create_hard_link(tree + "/docs/big.bin", tree + "/docs/big-again.bin");
    fs::create_symlink("../Zoë.txt", tree + "/docs/link-to-file");
    fs::create_symlink("nested/empty", tree + "/link-to-folder");
    chmod(tree.c_str(), 0755);
    // Folders' times too: set last, after their contents.
    RunCommand("find " + ShellQuote(tree) + " -depth -exec touch -h -d '2021-03-04 05:06:07' {} +");
    const auto want = TreeFacts(tree);
    WriteExecutable(sandbox.Path("copy.sh"),
                    Bytes("#!/bin/sh\ncp -a . \"$E2E_RECORD/copy\"\n"));  // cp -a: modes, links, times as they are

    const std::string quarry = ShellQuote(BinPath("quarry"));
    const std::string target = sandbox.Path("installed here");
    struct Case {
        const char* what;
        std::string options, tree;
    } cases[] = {
        {"into the work folder, zstd", "--run " + ShellQuote(sandbox.Path("copy.sh")), sandbox.RecordDir() + "/copy"},
        {"into --install-to, xz", "--compress xz --install-to " + ShellQuote(target), target},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string setup = sandbox.Path("my-setup");
        fs::remove(setup);
        CommandResult made = RunCommand(quarry + " make-setup --stub " + ShellQuote(Setup32Path()) + " " + c.options +
                                        " " + ShellQuote(setupDir) + " -o " + ShellQuote(setup));
        ASSERT_EQ(made.exitCode, 0) << made.err;
        EXPECT_EQ(made.err, "") << "no warning";
        SetupOutcome run = RunSetup(sandbox, setup, {{"E2E_RECORD", sandbox.RecordDir()}});
        ASSERT_TRUE(run.exited) << run.err;
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto got = TreeFacts(c.tree);
        EXPECT_EQ(got, want);
        // Every one, named: a difference shows which entry and how.
        for (const auto& [name, facts] : want) EXPECT_EQ(got.count(name) ? got.at(name) : "(missing)", facts) << name;
        EXPECT_EQ(sandbox.TmpDirEntries(), std::vector<std::string>{}) << "files left behind in TMPDIR";
    }
}

// What make-setup refuses for a Linux stock setup, each with what to do;
// nothing is written. (The Windows ones: tests/wine/stock_engine_e2e.sh.)
TEST_F(StockEngine, MakeSetupRefusesWhatWouldFailOnTheUsersMachine) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    const std::string setupDir = dir_ / "setup";
    fs::create_directories(setupDir + "/payload/lib");
    WriteExecutable(setupDir + "/payload/install.sh", Bytes("#!/bin/sh\n"));
    WriteFileBytes(setupDir + "/payload/notes.txt", Bytes("text"));
    WriteFileBytes(setupDir + "/payload/setup.exe", Bytes(std::string("MZ") + std::string(200, '\0')));
    const std::string quarry = ShellQuote(BinPath("quarry"));
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string options;
        const char* message;
    } cases[] = {
        {"a typo", [] {}, "--run ./instal.sh", "./instal.sh is not in the payload: put it there, or correct the name"},
        {"a bare name", [] {}, "--run install.sh",
         "the shell looks install.sh up in PATH, not in the payload, where it is: write ./install.sh"},
        {"not executable", [] {}, "--run './notes.txt --quiet'", "is not executable in the payload: chmod +x it"},
        {"a Windows program", [] {}, "--run ./setup.exe", "is a Windows program, and the setup is for Linux"},
        {"a link leading nowhere",
         [&] { fs::create_symlink("gone.so", setupDir + "/payload/lib/libx.so"); }, "--run ./install.sh",
         "lib/libx.so"},
        {"a link leading out of the tree",
         [&] { fs::create_symlink("../../outside", setupDir + "/payload/lib/out"); }, "--run ./install.sh",
         "lib/out"},
        {"no payload", [&] { fs::rename(setupDir + "/payload", dir_ / "away"); }, "--install-to /opt/x",
         "a setup for the stock engine has no payload: put the files to install in"},
        {"an archive as --payload",
         [&] {
             fs::rename(setupDir + "/payload", dir_ / "away");
             WriteFileBytes(dir_ / "app.tgz", Bytes(std::string("\x1f\x8b\x08\x00", 4) + std::string(600, 'x')));
         },
         "--run ./install.sh --payload " + ShellQuote(dir_ / "app.tgz"),
         "is no tar stream, stored or compressed by zstd or xz, which is what the stock engine installs: give "
         "--payload a .tar, .tar.zst or .tar.xz"},
        {"a damaged --payload",
         [&] {
             fs::rename(setupDir + "/payload", dir_ / "away");
             std::vector<uint8_t> p = PackedPayload({{"install.sh", std::string(5000, '#')}});
             p[p.size() / 2] ^= 0x40;
             WriteFileBytes(dir_ / "app.tar.zst", p);
         },
         "--run ./install.sh --payload " + ShellQuote(dir_ / "app.tar.zst"),
         "cannot be read as the stock engine reads it (zstd)"},
        {"a level past the codec's", [] {}, "--run ./install.sh --compress xz --level 12",
         "--level 12 is outside xz's levels 0 to 9"},
        {"a relative install folder", [] {}, "--install-to apps/x",
         "--install-to apps/x is no absolute folder: write it from / on, or from ~ or $HOME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const std::string setup = dir_ / "my-setup";
        CommandResult made = RunCommand(quarry + " make-setup --stub " + ShellQuote(Setup32Path()) + " " + c.options +
                                        " " + ShellQuote(setupDir) + " -o " + ShellQuote(setup));
        EXPECT_EQ(made.exitCode, 1) << made.err;
        EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists(setup));
        // Back as it was for the next case.
        fs::remove(setupDir + "/payload/lib/libx.so");
        fs::remove(setupDir + "/payload/lib/out");
        if (fs::exists(dir_ / "away")) fs::rename(dir_ / "away", setupDir + "/payload");
    }
}

// A codec named without --level gets the level the help gives it, the one
// the default uses: `--compress zstd` once meant zstd 19, not the default's 22.
TEST_F(StockEngine, MakeSetupGivesEachCodecItsDocumentedLevel) {
    if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    const std::string setupDir = dir_ / "setup";
    fs::create_directories(setupDir + "/payload");
    WriteExecutable(setupDir + "/payload/install.sh", Bytes("#!/bin/sh\n"));
    // Compressible, but not so much that two levels could tie.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of the notes\n";
    WriteFileBytes(setupDir + "/payload/notes.txt", Bytes(text));
    const std::string quarry = "SOURCE_DATE_EPOCH=1600000000 " + ShellQuote(BinPath("quarry"));
    auto made = [&](const std::string& options) {
        const std::string setup = dir_ / "my-setup";
        fs::remove(setup);
        CommandResult r = RunCommand(quarry + " make-setup --stub " + ShellQuote(Setup32Path()) +
                                     " --run ./install.sh " + options + " " + ShellQuote(setupDir) + " -o " +
                                     ShellQuote(setup));
        EXPECT_EQ(r.exitCode, 0) << options << ": " << r.err;
        return ReadFileBytes(setup);
    };
    const std::vector<uint8_t> zstd22 = made("--compress zstd --level 22");
    // Compared whole, the setups' bytes are not printed.
    EXPECT_TRUE(made("") == zstd22) << "the default is not zstd 22";
    EXPECT_TRUE(made("--compress zstd") == zstd22) << "--compress zstd is not zstd 22";
    EXPECT_TRUE(made("--compress zstd --level 19") != zstd22) << "levels 19 and 22 tie: the test shows nothing";
    EXPECT_TRUE(made("--compress xz") == made("--compress xz --level 9")) << "--compress xz is not xz 9";
}
