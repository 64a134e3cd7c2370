// quarry extract / list / test against hostile and odd archives: nothing
// lands outside the chosen directory, nothing is written through a link,
// odd names neither crash nor get lost, and the messages say what happened.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <random>

#include "archive/quarry.h"
#include "fuzz/extract_sandbox.h"
#include "platform/filesys.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string Quarry(const std::string& args) { return ShellQuote(BinPath("quarry")) + " " + args; }

// A scratch directory with the archive to extract, the chosen directory
// "out" and a directory "elsewhere" that nothing may touch.
struct Sandbox {
    ScratchDir dir;
    std::string out = dir / "out";
    std::string elsewhere = dir / "elsewhere";
    std::string archive = dir / "a.zolk";
    Sandbox() {
        fs::create_directory(out);
        fs::create_directory(elsewhere);
    }
    void Write(const std::vector<TestMember>& members, int32_t total = -1, const char* id = "NON") {
        WriteFileBytes(archive, BuildArchive(members, id, total));
    }
    CommandResult Run(const std::string& command, const std::string& extra = "") {
        return RunCommand("timeout 20 " + Quarry(command + " " + extra + " " + ShellQuote(archive)));
    }
    CommandResult Extract(const std::string& options = "", const std::string& names = "") {
        return RunCommand("timeout 20 " + Quarry("extract -C " + ShellQuote(out) + " " + options + " " +
                                                 ShellQuote(archive) + " " + names));
    }
    // Every entry of the sandbox outside "out", "elsewhere" and the archive.
    std::vector<std::string> Strays() const {
        std::vector<std::string> found;
        for (const auto& e : fs::directory_iterator(dir.Path())) {
            std::string n = e.path().filename().string();
            if (n != "out" && n != "elsewhere" && n != "a.zolk") found.push_back(n);
        }
        for (const auto& e : fs::directory_iterator(elsewhere)) found.push_back(e.path().string());
        return found;
    }
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ExtractContainment, NamesWithDotDotNeverLeaveTheDirectory) {
    // An absolute name that walks back up (the old check saw only that the
    // joined path began with the directory), and relative ones.
    for (const std::string options : {"", "--absolute-names"}) {
        Sandbox s;
        std::string outCore = platform::CorePath(s.out);
        s.Write({StoredMember(outCore + "\\..\\pwned", Bytes("x")), StoredMember("..\\pwned2", Bytes("x")),
                 StoredMember("a/../../pwned3", Bytes("x")), StoredMember("ok.txt", Bytes("ok"))});
        auto r = s.Extract(options);
        EXPECT_EQ(r.exitCode, 1) << options << r.err;
        EXPECT_TRUE(s.Strays().empty()) << options << " " << s.Strays()[0];
        EXPECT_EQ(ReadFileText(s.out + "/ok.txt"), "ok") << options;
        EXPECT_TRUE(Contains(r.err, s.out + "/../pwned: unsafe member name")) << r.err;
        EXPECT_TRUE(Contains(r.err, "pwned2: unsafe member name")) << r.err;
    }
}

TEST(ExtractContainment, TheComponentRefusesDotDotInAbsoluteNamesToo) {
    ScratchDir dir;
    std::string core = platform::CorePath(dir / "in");
    for (const std::string& name : {core + "\\..\\x", core + "/../x", std::string("\\..\\x")}) {
        EXPECT_TRUE(TQuarry::EscapesTarget(name)) << name;
        TQuarry q;
        q.MakeDirectories = true;
        TMemoryStream stream(BuildArchive({StoredMember(name, Bytes("x"))}));
        EXPECT_THROW(q.ExpandArchive(stream, nullptr), EUnsafeMemberName) << name;
        EXPECT_FALSE(fs::exists(dir / "x"));
    }
}

// Names that made directory creation recurse for ever, and names that use
// '/': on Linux a colon is part of a file name, not a drive.
TEST(ExtractOddNames, ColonsAndSlashesMakeOrdinaryFilesAndDirectories) {
    Sandbox s;
    s.Write({StoredMember("notes:v2.txt", Bytes("1")), StoredMember("C:\\setup\\x.txt", Bytes("2")),
             StoredMember("dir:\\y.txt", Bytes("3")), StoredMember("sub/dir\\z.txt", Bytes("4"))});
    auto r = s.Extract();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFileText(s.out + "/notes:v2.txt"), "1");
    EXPECT_EQ(ReadFileText(s.out + "/C:/setup/x.txt"), "2");
    EXPECT_EQ(ReadFileText(s.out + "/dir:/y.txt"), "3");
    EXPECT_EQ(ReadFileText(s.out + "/sub/dir/z.txt"), "4");
    EXPECT_FALSE(fs::exists(s.out + "/notes:")) << "a colon made a directory";

    // quarry pack of such a file, then extract: the round trip as users meet it.
    ScratchDir src;
    WriteFileBytes(src / "notes:v2.txt", Bytes("notes"));
    auto pack = RunCommand(Quarry("pack -C " + ShellQuote(src.Path()) + " " + ShellQuote(src / "n.zolk") +
                                  " notes:v2.txt"));
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    auto ex = RunCommand(Quarry("extract -C " + ShellQuote(src / "x") + " " + ShellQuote(src / "n.zolk")));
    ASSERT_EQ(ex.exitCode, 0) << ex.err;
    EXPECT_EQ(ReadFileText(src / "x/notes:v2.txt"), "notes");
}

TEST(ExtractOddNames, MakeDirectoryPathEndsAndMakesShortNames) {
    ScratchDir dir;
    std::string core = platform::CorePath(dir.Path());
    // Each must end (no endless recursion) and leave the directory there.
    for (const std::string& path : {core + "\\notes:", core + "\\a:\\b:", core + "\\q\\", core + "\\r/s/"}) {
        TQuarry::MakeDirectoryPath(path);
        std::string native = platform::NativePath(path);
        EXPECT_TRUE(fs::is_directory(native)) << path;
    }
    // A name of one or two characters is a directory to make, not a drive.
    std::string cwd = fs::current_path().string();
    fs::current_path(dir.Path());
    TQuarry q;
    q.MakeDirectories = true;
    TMemoryStream stream(BuildArchive({StoredMember("q\\x.txt", Bytes("q")), StoredMember("ab\\cd\\y", Bytes("y"))}));
    EXPECT_NO_THROW(q.ExpandArchive(stream, nullptr));
    fs::current_path(cwd);
    EXPECT_EQ(ReadFileText(dir / "q/x.txt"), "q");
    EXPECT_EQ(ReadFileText(dir / "ab/cd/y"), "y");
}

// What stands at a member's path inside the chosen directory is replaced,
// never written through; a directory link that leads out is not followed.
TEST(ExtractThroughLinks, LinksFifosAndReadOnlyFilesAreReplacedNotFollowed) {
    Sandbox s;
    std::string victim = s.elsewhere + "/victim.txt";
    WriteFileBytes(victim, Bytes("victim"));
    fs::create_symlink(victim, s.out + "/first.txt");
    fs::create_symlink(victim, s.out + "/attr.txt");
    fs::create_symlink(victim, s.out + "/locked.txt");
    fs::create_symlink(s.elsewhere + "/new.txt", s.out + "/dangling.txt");
    ASSERT_EQ(::mkfifo((s.out + "/fifo").c_str(), 0644), 0);
    fs::create_symlink(s.elsewhere, s.out + "/dir");
    fs::create_directory(s.out + "/inner");
    fs::create_symlink(s.out + "/inner", s.out + "/innerlink");  // stays inside: may be used

    TestMember readOnly = StoredMember("attr.txt", Bytes("ro"));
    readOnly.attributes = 0x21;
    TestMember locked = RleMember("locked.txt", "locked");
    locked.lock = 1;
    s.Write({StoredMember("first.txt", Bytes("one")), readOnly, StoredMember("dangling.txt", Bytes("d")),
             StoredMember("fifo", Bytes("f")), StoredMember("dir\\x.txt", Bytes("x")),
             StoredMember("innerlink\\y.txt", Bytes("y")), locked});
    auto r = s.Extract();
    EXPECT_EQ(r.exitCode, 1) << r.err;  // the directory link, and the locked member
    EXPECT_TRUE(Contains(r.err, "dir/x.txt: its directory dir is a symbolic link")) << r.err;

    EXPECT_EQ(ReadFileText(victim), "victim");
    EXPECT_TRUE((fs::status(victim).permissions() & fs::perms::owner_write) != fs::perms::none);
    EXPECT_EQ(fs::directory_iterator(s.elsewhere)->path(), victim);
    EXPECT_EQ(std::distance(fs::directory_iterator(s.elsewhere), fs::directory_iterator()), 1);
    bool allRegular = true;
    for (const char* name : {"first.txt", "attr.txt", "dangling.txt", "fifo"}) {
        bool regular = fs::is_regular_file(fs::symlink_status(s.out + "/" + name));
        EXPECT_TRUE(regular) << name;
        allRegular &= regular;
    }
    ASSERT_TRUE(allRegular);  // reading a FIFO left in place would block
    EXPECT_EQ(ReadFileText(s.out + "/first.txt"), "one");
    EXPECT_EQ(ReadFileText(s.out + "/fifo"), "f");
    EXPECT_EQ(ReadFileText(s.out + "/inner/y.txt"), "y");
    EXPECT_TRUE(s.Strays().size() == 1 && s.Strays()[0] == victim);
}

TEST(ExtractSelection, NamesAreMatchedAsReadersReachTheMembers) {
    Sandbox s;
    // second.txt lies behind TotalSize: no expansion ever reaches it.
    s.Write({StoredMember("first.txt", Bytes("1111")), StoredMember("a\\b\\c.txt", Bytes("c")),
             StoredMember("a\\d.txt", Bytes("d")), StoredMember("ab.txt", Bytes("ab")),
             StoredMember("second.txt", Bytes("2"))},
            8);
    struct Case {
        std::string names;
        int exit;
        std::vector<std::string> written;
    } cases[] = {
        {"second.txt", 1, {}},
        {"a/b/c.txt", 0, {"a/b/c.txt"}},
        {"A/B/C.TXT", 0, {"a/b/c.txt"}},
        {"a", 0, {"a/b/c.txt", "a/d.txt"}},
        {"a/", 0, {"a/b/c.txt", "a/d.txt"}},
        {"'a\\b' first.txt", 0, {"a/b/c.txt", "first.txt"}},
        {"a/b/c.txt nothing.txt", 1, {"a/b/c.txt"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(s.out);
        auto r = s.Extract("", c.names);
        EXPECT_EQ(r.exitCode, c.exit) << c.names << ": " << r.err;
        std::vector<std::string> written;
        if (fs::exists(s.out))
            for (const auto& e : fs::recursive_directory_iterator(s.out))
                if (e.is_regular_file()) written.push_back(fs::relative(e.path(), s.out).string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, c.written) << c.names;
        if (c.exit) {
            EXPECT_TRUE(Contains(r.err, "not found in the archive")) << r.err;
        }
    }
    auto help = RunCommand(Quarry("extract --help"));
    EXPECT_TRUE(Contains(help.out, "a/b/c.txt finds the member a\\b\\c.txt")) << help.out;
}

TEST(ExtractUnsafeNames, AreSkippedByExtractAndTestedByTest) {
    Sandbox s;
    s.Write({StoredMember("..\\evil.txt", Bytes("evil")), StoredMember("good.txt", Bytes("good"))});
    auto ex = s.Extract();
    EXPECT_EQ(ex.exitCode, 1);
    EXPECT_TRUE(Contains(ex.err, "..\\evil.txt: unsafe member name") || Contains(ex.err, "evil.txt: unsafe"))
        << ex.err;
    EXPECT_EQ(ReadFileText(s.out + "/good.txt"), "good");
    EXPECT_TRUE(s.Strays().empty());

    auto test = s.Run("test");
    EXPECT_EQ(test.exitCode, 0) << test.err;
    EXPECT_TRUE(Contains(test.out, "OK      ..\\evil.txt")) << test.out;
    EXPECT_TRUE(Contains(test.out, "OK      good.txt")) << test.out;
    EXPECT_TRUE(Contains(test.err, "unsafe member name")) << test.err;
}

// As a user without root rights: a read-only file cannot be opened for
// writing, so a second extraction must replace it.
TEST(ExtractReadOnly, ASecondExtractionReplacesReadOnlyFiles) {
    Sandbox s;
    TestMember m = StoredMember("ro.txt", Bytes("read only"));
    m.attributes = 0x21;
    s.Write({m});
    std::string asUser;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root rights";
        asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        fs::permissions(s.dir.Path(), fs::perms::all);
        fs::permissions(s.out, fs::perms::all);
    }
    for (int round = 0; round < 2; ++round) {
        auto r = RunCommand(asUser + Quarry("extract -C " + ShellQuote(s.out) + " " + ShellQuote(s.archive)));
        ASSERT_EQ(r.exitCode, 0) << "round " << round << ": " << r.err;
    }
    EXPECT_EQ(ReadFileText(s.out + "/ro.txt"), "read only");
    EXPECT_EQ(fs::status(s.out + "/ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST(QuarryMessages, PathsAsTypedWithTheSystemsReason) {
    Sandbox s;
    auto missing = RunCommand(Quarry("list " + ShellQuote(s.dir / "nothing.zolk")));
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "Cannot open file " + s.dir / "nothing.zolk" + ": No such file or directory"))
        << missing.err;
    auto directory = RunCommand(Quarry("test " + ShellQuote(s.out)));
    EXPECT_EQ(directory.exitCode, 1);
    EXPECT_TRUE(Contains(directory.err, ": Is a directory")) << directory.err;

    // A name the system cannot create: the component's message, the path in
    // this system's form, and the reason.
    std::string longName(300, 'n');
    fs::create_directory(s.out + "/taken");
    s.Write({StoredMember("taken", Bytes("t")), StoredMember("d\\" + longName, Bytes("x"))});
    auto r = s.Extract();
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.err, "Cannot create file " + s.out + "/taken: Is a directory")) << r.err;
    EXPECT_TRUE(Contains(r.err, "Cannot create file " + s.out + "/d/" + longName + ": File name too long")) << r.err;
    EXPECT_FALSE(Contains(r.err, "\\")) << r.err;

    // A write the system refuses half-way (a file size limit, its signal
    // ignored): the reason that write failed for.
    s.Write({StoredMember("big.bin", std::vector<uint8_t>(64 * 1024, 'b'))});
    auto tooLarge = RunCommand("trap '' XFSZ; ulimit -f 8; timeout 20 " +
                               Quarry("extract -C " + ShellQuote(s.out) + " " + ShellQuote(s.archive)));
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_TRUE(Contains(tooLarge.err, "quarry: " + s.out + "/big.bin: Stream write error: File too large"))
        << tooLarge.err;

    // Header errors name the file.
    WriteFileBytes(s.archive, Bytes(std::string(60, 'x')));
    for (const char* cmd : {"list ", "test ", "extract -C "}) {
        auto bad = RunCommand(Quarry(std::string(cmd) + (cmd[0] == 'e' ? ShellQuote(s.out) + " " : "") +
                                     ShellQuote(s.archive)));
        EXPECT_EQ(bad.exitCode, 1) << cmd;
        EXPECT_TRUE(Contains(bad.err, s.archive + ": not an archive (Can't recognize compressed file header)"))
            << cmd << ": " << bad.err;
    }
}

TEST(QuarryMessages, NotAnArchiveAndCutShortFailInListAndTest) {
    auto whole = BuildArchive({StoredMember("a.txt", Bytes("aaaa")), StoredMember("b.txt", Bytes("bbbbbbbb"))});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "not an archive"},
        {"a few bytes of text", Bytes("hello\n"), "not an archive"},
        {"last member's data cut short", std::vector<uint8_t>(whole.begin(), whole.end() - 3), "truncated"},
        {"members end before TotalSize", std::vector<uint8_t>(whole.begin(), whole.end() - 8 - 25 - 5),
         "truncated"},
        {"header cut inside a member header", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), "truncated"},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        WriteFileBytes(dir / "a.zolk", c.bytes);
        for (const char* cmd : {"list", "test"}) {
            auto r = RunCommand(Quarry(std::string(cmd) + " " + ShellQuote(dir / "a.zolk")));
            EXPECT_EQ(r.exitCode, 1) << c.what << " " << cmd;
            EXPECT_TRUE(Contains(r.err, c.message)) << c.what << " " << cmd << ": " << r.err;
        }
    }
    ScratchDir dir;
    WriteFileBytes(dir / "a.zolk", whole);
    EXPECT_EQ(RunCommand(Quarry("list " + ShellQuote(dir / "a.zolk"))).exitCode, 0);
    EXPECT_EQ(RunCommand(Quarry("test " + ShellQuote(dir / "a.zolk"))).exitCode, 0);
}

TEST(QuarryMessages, ControlCharactersInNamesAreShownEscaped) {
    Sandbox s;
    s.Write({StoredMember("line\nbreak.txt", Bytes("x")), StoredMember("esc\x1b[2J.txt", Bytes("y"))});
    auto list = s.Run("list");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "line\\nbreak.txt\n")) << list.out;
    EXPECT_TRUE(Contains(list.out, "esc\\x1B[2J.txt\n")) << list.out;
    EXPECT_FALSE(Contains(list.out, "\x1b"));
    auto test = s.Run("test");
    EXPECT_TRUE(Contains(test.out, "OK      line\\nbreak.txt\n")) << test.out;
    // Extracted under their real names; messages escape them too.
    EXPECT_EQ(s.Extract().exitCode, 0);
    EXPECT_TRUE(fs::exists(s.out + "/line\nbreak.txt"));
    s.Write({StoredMember("..\\bad\nname", Bytes("x"))});
    auto r = s.Extract();
    EXPECT_TRUE(Contains(r.err, "bad\\nname: unsafe")) << r.err;
}

// The file-writing fuzz target's regression inputs (hostile names, links,
// colons, members behind TotalSize), each also damaged in many ways with a
// fixed seed: nothing may appear or change outside the chosen directory.
TEST(ExtractFuzzRegressions, NothingLandsOutsideTheChosenDirectory) {
    std::vector<std::vector<uint8_t>> inputs;
    for (const auto& e : fs::directory_iterator(std::string(SETUP32_SOURCE_DIR) + "/fuzz/extract-regressions"))
        inputs.push_back(ReadFileBytes(e.path().string()));
    ASSERT_GE(inputs.size(), 5u);
    // An absolute name that begins with the chosen directory and walks back out.
    std::string out = SandboxChosenDir();
    inputs.push_back(BuildArchive({StoredMember(out + "\\..\\pwned", Bytes("x")),
                                   StoredMember(out + "\\link\\x", Bytes("x")), StoredMember("ok", Bytes("ok"))}));
    std::mt19937 rng(20261216);
    for (const auto& input : inputs) {
        std::string problem;
        EXPECT_TRUE(ExtractInSandbox(input.data(), input.size(), problem)) << problem;
        for (int round = 0; round < 60 && input.size() > 21; ++round) {
            std::vector<uint8_t> damaged = input;
            if (round % 3 == 0) {
                damaged.resize(21 + rng() % (damaged.size() - 21));
            } else {
                for (int k = 1 + rng() % 3; k > 0; --k)
                    damaged[21 + rng() % (damaged.size() - 21)] = static_cast<uint8_t>(rng() % 2 ? rng() : '\\');
            }
            EXPECT_TRUE(ExtractInSandbox(damaged.data(), damaged.size(), problem)) << problem;
        }
    }
}

// make demo builds the tools it runs, not every test and benchmark: one
// build of the Linux programs, and where Wine is present one of the Windows
// programs of the Windows demo.
TEST(MakeDemo, BuildsOnlyWhatTheDemoRuns) {
    ScratchDir dir;
    auto r = RunCommand("make -n -C " + ShellQuote(SETUP32_SOURCE_DIR) + " demo BUILD=" + ShellQuote(dir / "b") +
                        " WIN64_BUILD=" + ShellQuote(dir / "w"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t linuxBuilds = 0;
    for (size_t at = 0; (at = r.out.find("cmake --build", at)) != std::string::npos; ++at) {
        size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end - at);
        EXPECT_TRUE(Contains(line, "--target ")) << r.out;
        if (Contains(line, dir / "b")) {
            ++linuxBuilds;
            EXPECT_TRUE(Contains(line, "--target quarry")) << r.out;
        }
    }
    EXPECT_GE(linuxBuilds, 1u) << r.out;
    EXPECT_TRUE(Contains(r.out, "demo/run.sh")) << r.out;
}
