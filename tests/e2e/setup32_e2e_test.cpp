// The built setup32 on real setups: made with quarry make-setup, or with a
// block the test writes itself (so that the packing tool and the
// bootstrapper cannot share a mistake). Every run gets a fresh TMPDIR and
// stand-ins for loginctl/systemctl first on PATH; stand-in engines record
// what they were given.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/setup_messages.h"
#include "tests/support/setup_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// Content is a std::string used as a byte container. Nothing is added to it when it is packed, so
// line ends and non-text bytes reach the archive as written here.
struct Member {
    std::string name;  // without the "<Temp>\" prefix
    std::string content;
};

const std::string kMarkerText = std::string("VlT_") + "!";
// How setup32 begins a line that reports an error.
const std::string kErrorPrefix = std::string(setup::kApplicationTitle) + ": ";
const std::string kCorruptLine = std::string(setup::kCorruptFileCaption) + ": " + setup::kCorruptFileText + "\n";

// The blank line after restartLine closes [General Settings]. languages may hold several lines
// joined by CR LF but must not end in one, because the last line end is added here.
std::string Script(const std::string& restartLine, const std::string& languages) {
    return "[General Settings]\r\nTitle=Test Application\r\n" + restartLine + "\r\n\r\n[Languages]\r\n" + languages +
           "\r\n";
}
// The keys, not the values, name the language files: German=Deutsch asks for German.lng.
const std::string kTwoLanguages = "English=English\r\nGerman=Deutsch";

// Splits at LF only, so a CR would stay at the end of its line. A closing LF adds no empty line:
// "a\nb\n" gives two lines and an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// How the setup's block is made.
enum class Maker { Quarry, Test };

// A test calls Sandbox() before MakeSetup or CheckWorkDirectory, since both dereference sandbox_.
// Making the setup also records archive_, and in some cases stubSize_, from which the tests work
// out where the payload must begin.
class SetupE2E : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs.
        if (!Setup32Built()) {
            GTEST_SKIP() << Setup32Path() << " has not been built";
        }
    }

    // Every run, however it ended, leaves TMPDIR as it found it.
    void TearDown() override {
        // sandbox_ is null after a skip and in a test that never asked for a sandbox, so it is
        // tested before use.
        if (sandbox_ && !IsSkipped()) {
            // Both lists are compared in order, and keptInTmp_ is empty unless a test plants
            // files, so by default a single leftover entry fails the test.
            EXPECT_EQ(sandbox_->TmpDirEntries(), keptInTmp_) << "files left behind in TMPDIR";
        }
    }

    // The reference stays good until the next call, which replaces the sandbox, or until the
    // fixture is destroyed. tmpName lets a case choose an awkward name for TMPDIR.
    SetupSandbox& Sandbox(const std::string& tmpName = "tmp") {
        sandbox_ = std::make_unique<SetupSandbox>(tmpName);
        return *sandbox_;
    }

    // Makes a setup of setup32 whose archive holds members (names behind
    // prefix) and whose payload is payload. Returns its path.
    std::string MakeSetup(Maker maker, const std::vector<Member>& members, const std::string& payload,
                          const std::string& prefix = "<Temp>\\") {
        const SetupSandbox& sb = *sandbox_;
        std::string setup = sb.Path("setup.bin");
        std::string archivePath = sb.Path("setup.zolk");
        // quarry reads its members from real files, so each content is first written to src under
        // its bare name. The prefix is added by the --prefix option, not by the file names.
        if (maker == Maker::Quarry) {
            std::string src = sb.Path("src");
            fs::create_directories(src);
            std::string names;
            for (const auto& m : members) {
                WriteFileBytes(src + "/" + m.name, Bytes(m.content));
                // Quoted one by one because the names go through a shell, and some cases have
                // blanks in them, such as "Portugues Brasil.lng".
                names += " " + ShellQuote(m.name);
            }
            std::string quarry = ShellQuote(BinPath("quarry"));
            auto pack = RunCommand(quarry + " pack --prefix " + ShellQuote(prefix) + " -C " + ShellQuote(src) +
                                   " " + ShellQuote(archivePath) + names);
            // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
            // returns void. After a failure here the later steps still run and may report more
            // errors.
            EXPECT_EQ(pack.exitCode, 0) << pack.err;
            std::string payloadPath = sb.Path("payload.bin");
            WriteFileBytes(payloadPath, Bytes(payload));
            auto make = RunCommand(quarry + " make-setup --force --stub " + ShellQuote(Setup32Path()) + " --archive " +
                                   ShellQuote(archivePath) + " --payload " + ShellQuote(payloadPath) + " -o " +
                                   ShellQuote(setup));
            EXPECT_EQ(make.exitCode, 0) << make.err;
            // Read back because only quarry knows the bytes it produced; the staging file and the
            // payload's offset are checked against them. stubSize_ is not set on this path, so a
            // test that needs it must set it.
            archive_ = ReadFileBytes(archivePath);
        } else {
            std::vector<TestMember> stored;
            // Here the prefix is joined to the name by hand, so that both makers give the same
            // member names for the same arguments.
            for (const auto& m : members) stored.push_back(StoredMember(prefix + m.name, Bytes(m.content)));
            archive_ = BuildArchive(stored);
            WriteSetupBytes(setup, SetupBlock(archive_, Bytes(payload)));
        }
        return setup;
    }

    // setup32 followed by block.
    void WriteSetupBytes(const std::string& path, const std::vector<uint8_t>& block) {
        std::vector<uint8_t> bytes = ReadFileBytes(Setup32Path());
        // Taken before the block is appended: this is the offset of the block's first byte, the
        // marker.
        stubSize_ = static_cast<int64_t>(bytes.size());
        bytes.insert(bytes.end(), block.begin(), block.end());
        WriteExecutable(path, bytes);
    }

    // The work directory the engine ran in, from its hand-off path; checks
    // that it is a private directory of its own right under TMPDIR.
    std::string CheckWorkDirectory() {
        const SetupSandbox& sb = *sandbox_;
        // The hand-off path is the engine's only argument, and its parent is the work directory.
        // The path is read from the engine's records because the directory itself is gone once
        // setup32 has ended.
        std::string handOff = sb.Record("argv1");
        fs::path work = fs::path(handOff).parent_path();
        EXPECT_EQ(work.parent_path().string(), sb.TmpDir());
        // regex_match must cover the whole name, so exactly six letters or digits have to follow
        // the dash. The varying part keeps the name from being known beforehand.
        EXPECT_TRUE(std::regex_match(work.filename().string(), std::regex("setup32-[A-Za-z0-9]{6}")))
            << work.filename();
        EXPECT_EQ(sb.Record("workmode"), "700\n") << "the work directory must be the user's alone";
        return work.string();
    }

    // Outlives TearDown, which still lists its TMPDIR.
    std::unique_ptr<SetupSandbox> sandbox_;
    // Names that a test itself put into TMPDIR, in byte order: capitals come before small letters,
    // and "inst32.exe" before "install.ini".
    std::vector<std::string> keptInTmp_;
    // The exact bytes of the archive inside the setup, set by MakeSetup.
    std::vector<uint8_t> archive_;
    // Size of setup32 without a block. Stays 0 until WriteSetupBytes or the test sets it.
    int64_t stubSize_ = 0;
};

// --- normal runs: what the engine is given -----------------------------------

struct RunCase {
    const char* name;
    Maker maker;
    std::string prefix;
    std::vector<Member> files;  // the engine is added as inst32.exe unless a file is named so in any case
    // Files expected in the work directory beside the staging and hand-off
    // files: work name -> name of the file in files it was expanded from.
    std::vector<std::pair<std::string, std::string>> expected;
    std::string tmpName = "tmp";
    std::string payload = "the payload, opaque to the bootstrapper";
    // The setup's own arguments, and the hand-off file's section for them.
    std::vector<std::string> arguments = {};
    std::string argumentsSection = "";
};
// Lets GoogleTest print a parameter by its name instead of dumping the bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// Work files each expanded from the member of its own name.
std::vector<std::pair<std::string, std::string>> SameNames(std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char* n : names) pairs.emplace_back(n, n);
    return pairs;
}

std::vector<RunCase> RunCases() {
    const std::string script = Script("Restart Windows=0", kTwoLanguages);
    const Member readme{"readme.txt", "Read me first.\r\n"};
    const Member english{"English.lng", "[Texts]\r\nNext=Next\r\n"};
    const Member german{"German.lng", "[Texts]\r\nNext=Weiter\r\n"};
    const auto allFive = SameNames({"install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"});
    std::vector<RunCase> cases;
    for (Maker maker : {Maker::Quarry, Maker::Test}) {
        bool q = maker == Maker::Quarry;
        cases.push_back({q ? "AllMembersQuarry" : "AllMembersWrittenByTest", maker, "<Temp>\\",
                         {{"install.ini", script}, readme, english, german},
                         allFive});
    }
    // Member names are matched without regard to case; the work files take
    // the names the bootstrapper asks for.
    cases.push_back({"MemberNamesInOtherCase", Maker::Quarry, "<TEMP>\\",
                     {{"INSTALL.INI", script},
                      {"Inst32.EXE", ""},
                      {"README.txt", readme.content},
                      {"ENGLISH.LNG", english.content},
                      {"german.lng", german.content}},
                     {{"install.ini", "INSTALL.INI"},
                      {"inst32.exe", "Inst32.EXE"},
                      {"readme.txt", "README.txt"},
                      {"English.lng", "ENGLISH.LNG"},
                      {"German.lng", "german.lng"}}});
    cases.push_back({"MemberNamesInOtherCaseWrittenByTest", Maker::Test, "<temp>\\",
                     {{"Install.Ini", script}, {"INST32.EXE", ""}, {"ReadMe.TXT", readme.content}},
                     {{"install.ini", "Install.Ini"}, {"inst32.exe", "INST32.EXE"}, {"readme.txt", "ReadMe.TXT"}}});
    // Key names are used as written: a blank before "=" stays in the name;
    // a free-text line without "=" gives the empty name (so ".lng"); the
    // section ends at an empty line.
    cases.push_back(
        {"LanguageKeysWithBlanks", Maker::Quarry, "<Temp>\\",
         {{"install.ini",
           "[LANGUAGES]\r\nEnglish =English\r\nPortugues Brasil=Portugues\r\nnote\r\n\r\nAfter=the empty line\r\n"},
          {"English .lng", "blank before ="},
          {"Portugues Brasil.lng", "blank inside"},
          {".lng", "the empty name"},
          {"note.lng", "never asked for"},
          {"After.lng", "never asked for"},
          {"English.lng", "not this one"}},
         SameNames({"install.ini", "inst32.exe", "English .lng", "Portugues Brasil.lng", ".lng"})});
    cases.push_back({"LanguageFileMissingFromArchive", Maker::Test, "<Temp>\\",
                     {{"install.ini", script}, english},
                     SameNames({"install.ini", "inst32.exe", "English.lng"})});
    // Without a read-me the hand-off file still names its path.
    cases.push_back({"NoReadMe", Maker::Quarry, "<Temp>\\",
                     {{"install.ini", script}, english, german},
                     SameNames({"install.ini", "inst32.exe", "English.lng", "German.lng"})});
    cases.push_back({"NoScript", Maker::Test, "<Temp>\\", {readme, english},
                     SameNames({"inst32.exe", "readme.txt"})});
    RunCase blanks{"TmpDirWithBlanks", Maker::Quarry, "<Temp>\\", {{"install.ini", script}, readme},
                   SameNames({"install.ini", "inst32.exe", "readme.txt"})};
    blanks.tmpName = "temp dir with blanks";
    cases.push_back(blanks);
    RunCase empty{"EmptyPayload", Maker::Test, "<Temp>\\", {{"install.ini", script}},
                  SameNames({"install.ini", "inst32.exe"})};
    empty.payload = "";
    cases.push_back(empty);
    // The setup's own arguments: not the engine's, but a section of their
    // own behind [Params], each value what no INI reader can change.
    RunCase arguments{"SetupArguments", Maker::Quarry, "<Temp>\\", {{"install.ini", script}},
                      SameNames({"install.ini", "inst32.exe"})};
    arguments.arguments = {"--prefix", "Zo\xc3\xab 100%", "", " x;y ", "\"#'\t\n"};
    arguments.argumentsSection =
        "\r\n[Arguments]\r\nCount=5\r\n1=--prefix\r\n2=Zo%C3%AB 100%25\r\n3=\r\n4=%20x%3By%20\r\n5=%22%23%27%09%0A\r\n";
    cases.push_back(arguments);
    return cases;
}

class SetupRun : public SetupE2E, public ::testing::WithParamInterface<RunCase> {};

TEST_P(SetupRun, EngineGetsHandOffFileAndTheExpandedMembers) {
    const RunCase& c = GetParam();
    SetupSandbox& sb = Sandbox(c.tmpName);
    std::vector<Member> files = c.files;
    const std::string engine = RecordingEngine("", 7);  // its exit code is the setup's
    bool engineGiven = false;
    for (auto& f : files) {
        if (strcasecmp(f.name.c_str(), "inst32.exe") == 0) {
            f.content = engine;
            engineGiven = true;
        }
    }
    if (!engineGiven) files.push_back({"inst32.exe", engine});
    std::string setup = MakeSetup(c.maker, files, c.payload, c.prefix);
    if (c.maker == Maker::Quarry) stubSize_ = static_cast<int64_t>(fs::file_size(Setup32Path()));

    RunLimits limits;
    limits.arguments = c.arguments;
    SetupOutcome r = RunSetup(sb, setup, {}, limits);
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "") << "nothing is shown on a normal run without a terminal";
    EXPECT_EQ(r.out, "engine output\n") << "the engine writes to setup32's standard output";
    ASSERT_TRUE(sb.HasRecord("argv1")) << "the engine did not run; stderr: " << r.err;

    // The engine's command line: its own path and the hand-off path only.
    std::string work = CheckWorkDirectory();
    EXPECT_EQ(sb.Record("argc"), "1\n");
    EXPECT_EQ(sb.Record("argv0"), work + "/inst32.exe");
    EXPECT_EQ(sb.Record("cwd"), fs::canonical(sb.WorkingDir()).string() + "\n") << "setup32's own directory";

    // The hand-off file: [Params], five keys in order, CR LF line ends.
    std::string handOffPath = sb.Record("argv1");
    std::smatch m;
    std::string handOffName = fs::path(handOffPath).filename().string();
    ASSERT_TRUE(std::regex_match(handOffName, m, std::regex("ZJW([0-9A-Fa-f]+)\\.ini"))) << handOffName;
    std::string staging = work + "/ZJW" + m[1].str() + ".tmp";
    int64_t start = stubSize_ + 13 + static_cast<int64_t>(archive_.size());
    EXPECT_EQ(sb.Record("handoff"), "[Params]\r\nStart=" + std::to_string(start) + "\r\nSize=" +
                                        std::to_string(c.payload.size()) + "\r\nSource=" +
                                        fs::canonical(setup).string() + "\r\nReadMe=" + work +
                                        "/readme.txt\r\nTemp=" + staging + "\r\n" + c.argumentsSection);
    // Start/Size name exactly the payload's bytes in the setup.
    auto setupBytes = ReadFileBytes(setup);
    ASSERT_LE(start + static_cast<int64_t>(c.payload.size()), static_cast<int64_t>(setupBytes.size()));
    EXPECT_EQ(std::string(setupBytes.begin() + start, setupBytes.begin() + start + c.payload.size()), c.payload);

    // The work directory: staging file, hand-off file and the expanded
    // members, each with its member's bytes.
    std::vector<std::string> listing = {fs::path(staging).filename().string(), handOffName};
    for (const auto& [workName, from] : c.expected) listing.push_back(workName);
    std::sort(listing.begin(), listing.end());
    EXPECT_EQ(Lines(sb.Record("listing")), listing);
    EXPECT_EQ(ReadFileBytes(sb.RecordDir() + "/work/" + fs::path(staging).filename().string()), archive_)
        << "the staging file holds the archive";
    for (const auto& [workName, from] : c.expected) {
        auto it = std::find_if(files.begin(), files.end(), [&](const Member& f) { return f.name == from; });
        ASSERT_NE(it, files.end()) << from;
        EXPECT_EQ(sb.Record("work/" + workName), it->content) << workName;
    }
    EXPECT_EQ(sb.SessionCalls(), "");
}

// The case name becomes part of the test's name, so it must be unique within the suite and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, SetupRun, ::testing::ValuesIn(RunCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- one command from a setup directory -----------------------------------------

TEST_F(SetupE2E, OneCommandFromASetupDirectoryMakesASetupThatRuns) {
    SetupSandbox& sb = Sandbox();
    const std::string dir = sb.Path("my-setup");
    // What lies under payload/ is packed apart from the files beside it: those become members for
    // the work directory, this becomes the payload.
    fs::create_directories(dir + "/payload/doc");
    WriteFileBytes(dir + "/install.ini", Bytes(Script("Restart Windows=0", kTwoLanguages)));
    WriteExecutable(dir + "/inst32.exe", Bytes(RecordingEngine()));
    WriteFileBytes(dir + "/readme.txt", Bytes("Read me first.\r\n"));
    WriteFileBytes(dir + "/English.lng", Bytes("[Texts]\r\n"));
    WriteFileBytes(dir + "/German.lng", Bytes("[Texts]\r\n"));
    WriteFileBytes(dir + "/payload/doc/manual.txt", Bytes("the manual\n"));
    // No --stub: quarry takes the setup32 beside it.
    const std::string setup = sb.Path("setup");
    auto make = RunCommand(ShellQuote(BinPath("quarry")) + " make-setup " + ShellQuote(dir) + " -o " + ShellQuote(setup));
    ASSERT_EQ(make.exitCode, 0) << make.err;

    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(sb.HasRecord("argv1")) << "the engine did not run; stderr: " << r.err;
    CheckWorkDirectory();
    const std::vector<std::string> listing = Lines(sb.Record("listing"));
    // Looked up one by one, since the listing also holds the staging and hand-off files, whose
    // names change from run to run.
    for (const char* name : {"install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"})
        EXPECT_NE(std::find(listing.begin(), listing.end(), name), listing.end()) << name;
    // The hand-off file's Start names the payload: payload/ as an archive.
    std::smatch start;
    // Kept in a variable because start refers to its characters.
    const std::string handOff = sb.Record("handoff");
    ASSERT_TRUE(std::regex_search(handOff, start, std::regex("Start=([0-9]+)")));
    // Reads the setup file itself from the offset the engine was given. It works only if Start
    // points exactly at the beginning of the payload's archive.
    auto list = RunCommand(ShellQuote(BinPath("quarry")) + " list --offset " + start[1].str() + " " + ShellQuote(setup));
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // The blank in front and the line end behind make this a match of the whole name:
    // "payload\doc\manual.txt" would fail, so the path must be relative to payload/ and use
    // backslashes.
    EXPECT_NE(list.out.find(" doc\\manual.txt\n"), std::string::npos) << list.out;
}

// --- the restart flag, read after the engine has ended ------------------------

struct RestartCase {
    const char* name;
    std::string restartLine;   // in [General Settings] of install.ini
    std::string engineExtra;   // what the engine does besides recording
    std::optional<std::string> sessionId;
    std::string expectedCalls;
    bool withEngine = true;
    int exitCode = 0;
};
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

std::vector<RestartCase> RestartCases() {
    const std::string setTo1 =
        "sed -i 's/^Restart Windows=.*/Restart Windows=1\\r/' \"$(dirname \"$0\")/install.ini\"";
    const std::string setTo0 =
        "sed -i 's/^Restart Windows=.*/Restart Windows=0\\r/' \"$(dirname \"$0\")/install.ini\"";
    const std::string logoff = "loginctl terminate-session c7\n";
    const std::string reboot = "systemctl reboot\n";
    return {
        {"Zero", "Restart Windows=0", "", "c7", ""},
        {"One", "Restart Windows=1", "", "c7", logoff},
        {"OneWithoutSession", "Restart Windows=1", "", std::nullopt, "loginctl terminate-session\n"},
        {"OneWithEmptySession", "Restart Windows=1", "", "", "loginctl terminate-session\n"},
        {"Two", "Restart Windows=2", "", "c7", reboot},
        {"Negative", "Restart Windows=-1", "", "c7", reboot},
        {"Hex1", "Restart Windows=$1", "", "c7", logoff},
        {"Hex10", "Restart Windows=$10", "", "c7", reboot},
        {"Missing", "Title2=x", "", "c7", ""},
        {"NonNumeric", "Restart Windows=yes", "", "c7", ""},
        {"Empty", "Restart Windows=", "", "c7", ""},
        {"BlankBeforeDigit", "Restart Windows= 1", "", "c7", logoff},
        {"BlankAfterDigit", "Restart Windows=1 ", "", "c7", ""},
        {"BlankBeforeEquals", "Restart Windows =1", "", "c7", ""},
        {"Overflow", "Restart Windows=4294967297", "", "c7", ""},
        {"KeyInOtherCase", "RESTART WINDOWS=1", "", "c7", logoff},
        {"SetByEngine", "Restart Windows=0", setTo1, "c7", logoff},
        {"ClearedByEngine", "Restart Windows=1", setTo0, "c7", ""},
        // Nothing was installed: the session stays.
        {"EngineMissing", "Restart Windows=1", "", "c7", "", false, 126},
    };
}

class SetupRestart : public SetupE2E, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(SetupRestart, SessionEndFollowsTheScriptAsTheEngineLeftIt) {
    const RestartCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    std::vector<Member> files = {{"install.ini", Script(c.restartLine, "English=English")},
                                 {"English.lng", "texts"}};
    if (c.withEngine) files.push_back({"inst32.exe", RecordingEngine(c.engineExtra)});
    std::string setup = MakeSetup(Maker::Quarry, files, "payload");
    EnvChanges env;
    env["XDG_SESSION_ID"] = c.sessionId;
    SetupOutcome r = RunSetup(sb, setup, env);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(sb.HasRecord("argv1"), c.withEngine) << r.err;
    EXPECT_EQ(sb.SessionCalls(), c.expectedCalls);
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupRestart, ::testing::ValuesIn(RestartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- damaged and cut-short setups: the corrupt-file message, nothing staged ----

struct CorruptCase {
    // Each case gets a sound archive and payload and returns the bytes to put behind setup32, so a
    // case differs from a working setup in one respect.
    const char* name;
    // The block behind setup32, from a complete one with this archive and payload.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& payload)>
        block;
};
void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

std::vector<CorruptCase> CorruptCases() {
    auto whole = [](const auto& a, const auto& p) { return SetupBlock(a, p); };
    // The returned function holds copies of whole and keep, because it is called long after this
    // function has returned. The std::min keeps resize from lengthening a short block with zero
    // bytes.
    auto cut = [whole](size_t keep) {
        return [whole, keep](const auto& a, const auto& p) {
            auto b = whole(a, p);
            b.resize(std::min(b.size(), keep));
            return b;
        };
    };
    // MarkerWithoutLengths ends after one byte of the first length. LengthsBeyondTheFile gives two
    // lengths that are each valid as a signed 32-bit number, but their sum, 4294967264, is not:
    // added in 32 bits it becomes -32, which a plain comparison with the file size would let
    // through.
    return {
        {"NoBlock", [](const auto&, const auto&) { return std::vector<uint8_t>{}; }},
        {"NoMarker", [](const auto& a, const auto& p) {
             auto b = SetupBlock(a, p);
             // Index 4 is the marker's last character. Lengths, archive and payload stay whole, so
             // the missing marker is the only reason to refuse the file.
             b[4] = '?';
             return b;
         }},
        {"MarkerWithoutLengths", [](const auto&, const auto&) { return Bytes(kMarkerText + "\x10"); }},
        {"ArchiveCutShort", [whole](const auto& a, const auto& p) {
             auto b = whole(a, p);
             // Keeps the marker and both lengths, so the header declares twice as much archive as
             // there is.
             b.resize(13 + a.size() / 2);
             return b;
         }},
        {"PayloadCutShort", [whole](const auto& a, const auto& p) {
             auto b = whole(a, p);
             // The archive is complete and its engine could run. The setup must be refused all the
             // same, so the payload's length has to be checked before the engine starts.
             b.resize(b.size() - p.size() / 2);
             return b;
         }},
        {"OnlyHeader", cut(13)},
        {"NegativeArchiveLength",
         [](const auto& a, const auto& p) { return SetupBlock(a, p, -1, static_cast<int32_t>(p.size())); }},
        {"NegativePayloadLength",
         [](const auto& a, const auto& p) { return SetupBlock(a, p, static_cast<int32_t>(a.size()), -5); }},
        {"LengthsBeyondTheFile",
         [](const auto& a, const auto& p) { return SetupBlock(a, p, 0x7FFFFFF0, 0x7FFFFFF0); }},
    };
}

class SetupCorrupt : public SetupE2E, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(SetupCorrupt, ShowsTheCorruptFileMessageAndRunsNothing) {
    SetupSandbox& sb = Sandbox();
    // The script asks for a log-off and a session is given below, so a run that went on in spite
    // of the damage would show up in the recorded calls.
    std::string script = Script("Restart Windows=1", kTwoLanguages);
    // A working engine, so that the missing argv1 record means it was not started and not merely
    // that it could not run.
    auto archive = BuildArchive({StoredMember("<Temp>\\install.ini", Bytes(script)),
                                 StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine()))});
    std::string setup = sb.Path("setup.bin");
    WriteSetupBytes(setup, GetParam().block(archive, RandomBytes(5000, 8)));
    SetupOutcome r = RunSetup(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    // Status 1 belongs to the corrupt-file message. An error that reaches the default handler
    // gives 2, and an engine that cannot start gives 0.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, kCorruptLine);
    EXPECT_FALSE(sb.HasRecord("argv1")) << "no engine may run from a damaged setup";
    EXPECT_EQ(sb.SessionCalls(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupCorrupt, ::testing::ValuesIn(CorruptCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- started from a desktop: no terminal on standard error -------------------------

// A failure goes to the first dialog program found (zenity, kdialog,
// xmessage) when there is a display, and always to the log; a run that
// succeeds, or one with a terminal, shows and logs nothing.
TEST_F(SetupE2E, WithoutATerminalAFailureIsShownInADialogAndLogged) {
    const std::string title = "Veltrane Setup Utility";
    const std::string text = "Error: Error reading data. Possible corrupt file.";
    const std::string zenity = "zenity [--error] [--no-markup] [--title=" + title + "] [--text=" + text + "]\n";
    const std::string kdialog = "kdialog [--title] [" + title + "] [--error] [" + text + "]\n";
    const std::string xmessage = "xmessage [-center] [-title] [" + title + "] [" + text + "]\n";
    const std::string logger = "logger [-t] [setup32] [-p] [user.err] [--] [" + title + ": " + text + "]\n";
    struct Case {
        const char* name;
        bool fails;
        EnvChanges env;
        std::vector<std::string> missing;  // stand-ins removed from PATH
        bool terminal;
        std::string calls;
    } cases[] = {
        {"zenity first", true, {{"DISPLAY", ":7"}}, {}, false, zenity + logger},
        {"Wayland alone", true, {{"WAYLAND_DISPLAY", "wayland-1"}}, {}, false, zenity + logger},
        {"kdialog without zenity", true, {{"DISPLAY", ":7"}}, {"zenity"}, false, kdialog + logger},
        {"xmessage last", true, {{"DISPLAY", ":7"}}, {"zenity", "kdialog"}, false, xmessage + logger},
        {"no display: the log alone", true, {}, {}, false, logger},
        {"an empty DISPLAY is none", true, {{"DISPLAY", ""}}, {}, false, logger},
        {"a terminal reads it", true, {{"DISPLAY", ":7"}}, {}, true, ""},
        {"a run that succeeds stays quiet", false, {{"DISPLAY", ":7"}}, {}, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupSandbox& sb = Sandbox();
        bool real = false;  // a real dialog program would stand behind a removed stand-in
        for (const auto& name : c.missing) {
            fs::remove(sb.StandInDir() + "/" + name);
            real = real || ::access(("/usr/bin/" + name).c_str(), X_OK) == 0 || ::access(("/bin/" + name).c_str(), X_OK) == 0;
        }
        if (real) {
            std::printf("[ SKIPPED  ] case '%s': a real program stands where its stand-in was removed\n", c.name);
            continue;
        }
        auto archive = BuildArchive({StoredMember("<Temp>\\install.ini", Bytes(Script("Restart Windows=0", ""))),
                                     StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine()))});
        const std::string setup = sb.Path("setup.bin");
        WriteSetupBytes(setup, c.fails ? std::vector<uint8_t>{} : SetupBlock(archive, Bytes("payload")));
        RunLimits io;
        int master = -1, slave = -1;
        if (c.terminal) {
            ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << std::strerror(errno);
            io.stderrFd = slave;
        }
        SetupOutcome r;
        {
            SetupProcess process(sb, setup, c.env, io);
            if (c.terminal) ::close(slave);
            r = process.Wait();
        }
        if (c.terminal) ::close(master);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, c.fails ? 1 : 0) << r.err;
        if (!c.terminal) {
            EXPECT_EQ(r.err, c.fails ? text + "\n" : "");
        }
        EXPECT_EQ(sb.DesktopCalls(), c.calls);
    }
}

// --- two markers: the first one's lengths count --------------------------------

TEST_F(SetupE2E, TwoMarkersTheFirstBlockIsUsed) {
    SetupSandbox& sb = Sandbox();
    // The two read-me texts show which archive was expanded.
    auto first = BuildArchive({StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine())),
                               StoredMember("<Temp>\\readme.txt", Bytes("first"))});
    auto second = BuildArchive({StoredMember("<Temp>\\readme.txt", Bytes("second"))});
    // The first block's payload is a whole second block.
    auto payload = SetupBlock(second, Bytes("second payload"));
    std::string setup = sb.Path("setup.bin");
    WriteSetupBytes(setup, SetupBlock(first, payload));
    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string work = CheckWorkDirectory();
    EXPECT_EQ(sb.Record("work/readme.txt"), "first");
    int64_t start = stubSize_ + 13 + static_cast<int64_t>(first.size());
    // Size must be that of the whole second block: 13 bytes, its archive and the 14 bytes of
    // "second payload". Had the later marker been used, Size would be 14. The line ends around the
    // keys make sure whole values are compared.
    EXPECT_NE(sb.Record("handoff").find("\r\nStart=" + std::to_string(start) + "\r\nSize=" +
                                        std::to_string(payload.size()) + "\r\n"),
              std::string::npos)
        << sb.Record("handoff");
}

// --- the image and errors that escape the sequence --------------------------

// The default error handler's way out: exit status 2 and one line on
// stderr under the program's title.
void ExpectDefaultErrorHandler(const SetupOutcome& r) {
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2);
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind(kErrorPrefix, 0), 0u) << lines[0];
}

TEST_F(SetupE2E, BuiltBinaryHoldsNoMarker) {
    // Otherwise a setup's own image could be taken for its block.
    auto image = ReadFileBytes(Setup32Path());
    // The first marker in a file is the one that counts, so one inside the program would hide the
    // real block behind it.
    auto at = std::search(image.begin(), image.end(), kMarkerText.begin(), kMarkerText.end());
    EXPECT_EQ(at, image.end()) << "marker at offset " << (at - image.begin());
}

TEST_F(SetupE2E, TmpDirMissingReachesTheDefaultErrorHandler) {
    SetupSandbox& sb = Sandbox();
    std::string setup = MakeSetup(Maker::Quarry, {{"inst32.exe", RecordingEngine()}}, "payload");
    // The setup is complete by now and lies outside TMPDIR. fs::remove takes away only an empty
    // directory, which the fresh one is.
    fs::remove(sb.TmpDir());
    SetupOutcome r = RunSetup(sb, setup);
    // TearDown lists this directory, so it has to exist again by then.
    fs::create_directory(sb.TmpDir());  // nothing may have been made in its place
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_FALSE(sb.HasRecord("argv1"));
}

TEST_F(SetupE2E, StagingWriteThatFailsReachesTheDefaultErrorHandler) {
    SetupSandbox& sb = Sandbox();
    // A write that fails as on a full disk, half-way through the archive.
    auto archive = BuildArchive({StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine())),
                                 StoredMember("<Temp>\\readme.txt", RandomBytes(2 << 20, 3))});
    std::string setup = sb.Path("setup.bin");
    WriteSetupBytes(setup, SetupBlock(archive, Bytes("payload")));
    SetupOutcome r = RunSetup(sb, setup, {}, RunLimits{1 << 20});
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_FALSE(sb.HasRecord("argv1")) << "nothing may run from a half-staged archive";
    // The staging file, named as the system names it, and the system's reason.
    EXPECT_TRUE(std::regex_match(Lines(r.err)[0], std::regex(kErrorPrefix + "Cannot write " + sb.TmpDir() +
                                                             "/setup32-[A-Za-z0-9]{6}/ZJW[0-9A-F]+\\.tmp: " +
                                                             std::strerror(EFBIG))))
        << r.err;
}

// --- an engine that cannot be started --------------------------------------------

struct NoEngineCase {
    const char* name;
    std::optional<std::string> engine;  // nullopt: not in the archive
    std::string reason;                 // the system's reason, in setup32's message
};
void PrintTo(const NoEngineCase& c, std::ostream* os) { *os << c.name; }

class SetupNoEngine : public SetupE2E, public ::testing::WithParamInterface<NoEngineCase> {};

TEST_P(SetupNoEngine, ReportsTheReasonCleansUpLeavesTheSessionAndFails) {
    const NoEngineCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    // The script asks for the session's end: nothing was installed, so the
    // user's other programs must not lose their work.
    std::vector<Member> files = {{"install.ini", Script("Restart Windows=1", kTwoLanguages)},
                                 {"readme.txt", "read me"}};
    if (c.engine) files.push_back({"inst32.exe", *c.engine});
    std::string setup = MakeSetup(Maker::Quarry, files, "payload");
    SetupOutcome r = RunSetup(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 126) << "an engine that cannot start is a failure";
    auto lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kErrorPrefix + ".*" + sb.TmpDir() +
                                                      "/setup32-[A-Za-z0-9]{6}/inst32\\.exe.*")))
        << lines[0];
    EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    EXPECT_EQ(sb.SessionCalls(), "");
}

// The expected reasons come from strerror and not from fixed texts, so they follow the C library's
// wording. A file without a known program format gives ENOEXEC, which must be reported rather than
// handing the file to a shell.
INSTANTIATE_TEST_SUITE_P(Cases, SetupNoEngine,
                         ::testing::Values(NoEngineCase{"Missing", std::nullopt, std::strerror(ENOENT)},
                                           NoEngineCase{"NotAProgram", "\x7f" "garbage, no program here",
                                                        std::strerror(ENOEXEC)}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- files already in TMPDIR are neither used nor touched ---------------------

TEST_F(SetupE2E, PlantedFilesInTmpDirAreNotRunOrTouched) {
    SetupSandbox& sb = Sandbox();
    // If one of these files were run, it would leave a record named "planted", which the test
    // looks for afterwards.
    const std::string planted = "#!/bin/sh\necho planted > \"$E2E_RECORD/planted\"\n";
    // The names are those setup32 uses for its work files, including two that fit the ZJW pattern
    // of the staging and hand-off files.
    for (const char* name : {"inst32.exe", "install.ini", "readme.txt", "ZJW1.tmp", "ZJW1.ini"})
        WriteExecutable(sb.TmpDir() + "/" + name, Bytes(planted));
    // TearDown expects exactly these names, in this order, so setup32 may neither remove one nor
    // add another.
    keptInTmp_ = {"ZJW1.ini", "ZJW1.tmp", "inst32.exe", "install.ini", "readme.txt"};
    std::string setup =
        MakeSetup(Maker::Quarry, {{"inst32.exe", RecordingEngine()}, {"readme.txt", "ours"}}, "payload");
    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(sb.HasRecord("argv1"));
    EXPECT_FALSE(sb.HasRecord("planted"));
    CheckWorkDirectory();
    EXPECT_EQ(sb.Record("work/readme.txt"), "ours");
    // Checks the contents as well, since an overwritten file would still have its name in the
    // listing.
    for (const auto& name : keptInTmp_) EXPECT_EQ(ReadFileText(sb.TmpDir() + "/" + name), planted) << name;
}

// --- told to stop while the engine runs ---------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    bool engineTraps;  // the engine notes the signal and ends; else it dies of it
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SetupSignal : public SetupE2E, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SetupSignal, PassedToTheEngineThenCleanUpAndDeathBySignal) {
    const SignalCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    // The engine tells that it runs, then waits for at most 30 s: trapping
    // the signal (a trap interrupts "wait"), or dying of it.
    const std::string sig = sigabbrev_np(c.signal);
    std::string wait = c.engineTraps ? "sleep 30 & pid=$!\n"
                                       "trap 'echo got-" + sig + " > \"$r/signal\"; kill $pid; exit 3' " + sig +
                                           "\n"
                                           "touch \"$r/running\"\nwait $pid\n"
                                     : "touch \"$r/running\"\nexec sleep 30\n";
    wait += "echo not-stopped > \"$r/ended\"\n";
    std::string setup = MakeSetup(Maker::Quarry,
                                  {{"install.ini", Script("Restart Windows=1", kTwoLanguages)},
                                   {"English.lng", "texts"},
                                   {"inst32.exe", RecordingEngine(wait)}},
                                  "payload");
    SetupProcess process(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sb.HasRecord("running") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sb.HasRecord("running")) << "the engine never started";
    ASSERT_EQ(::kill(process.Pid(), c.signal), 0);
    SetupOutcome r = process.Wait();
    ASSERT_FALSE(r.timedOut) << "setup32 did not end after the signal";
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, c.signal) << "setup32 ends by the signal it was sent";
    if (c.engineTraps) {
        EXPECT_EQ(sb.Record("signal"), "got-" + sig + "\n");
    }
    EXPECT_FALSE(sb.HasRecord("ended")) << "the engine was not stopped";
    EXPECT_EQ(sb.SessionCalls(), "") << "an interrupted run must not end the session";
    EXPECT_TRUE(fs::is_empty(sb.WorkingDir())) << "no core file or anything else where the setup was started";
}

// Told to stop at any moment (before, while or after staging and
// expanding, or while the engine runs), setup32 leaves nothing behind and
// ends by the signal.
class SetupSignalAnyMoment : public SetupE2E, public ::testing::WithParamInterface<int> {};

// TearDown does the main check, that TMPDIR is empty. The engine would sleep for 30 s, so a run
// that ended by itself before the signal is not to be expected even at the longest delay.
TEST_P(SetupSignalAnyMoment, NothingLeftBehind) {
    SetupSandbox& sb = Sandbox();
    // A large stored member keeps staging and expansion busy for a while.
    auto archive = BuildArchive({StoredMember("<Temp>\\install.ini", Bytes(Script("Restart Windows=1", ""))),
                                 StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine("exec sleep 30"))),
                                 StoredMember("<Temp>\\readme.txt", RandomBytes(8 << 20, 5))});
    std::string setup = sb.Path("setup.bin");
    WriteSetupBytes(setup, SetupBlock(archive, Bytes("payload")));
    SetupProcess process(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    // The delay is counted from the start of the process and not from a known step, so the step
    // that is hit varies with the machine. The range of delays is meant to cover several of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
    ASSERT_EQ(::kill(process.Pid(), SIGTERM), 0);
    SetupOutcome r = process.Wait();
    ASSERT_FALSE(r.timedOut);
    EXPECT_FALSE(r.exited) << "status " << r.exitCode << ", stderr: " << r.err;
    // Holds for a delay of 0 too, when setup32 may not have got as far as making its work
    // directory.
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(sb.SessionCalls(), "");
}

// Delays in milliseconds. No name generator is given, so the tests are numbered by position: index
// 2 is the delay of 10 ms.
INSTANTIATE_TEST_SUITE_P(DelayMs, SetupSignalAnyMoment, ::testing::Values(0, 3, 10, 30, 60, 120, 250));

INSTANTIATE_TEST_SUITE_P(Cases, SetupSignal,
                         ::testing::Values(SignalCase{"TermTrapped", SIGTERM, true},
                                           SignalCase{"IntTrapped", SIGINT, true},
                                           SignalCase{"HupTrapped", SIGHUP, true},
                                           SignalCase{"QuitTrapped", SIGQUIT, true},
                                           SignalCase{"TermKillsEngine", SIGTERM, false},
                                           SignalCase{"QuitKillsEngine", SIGQUIT, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the exit status tells what the engine did ------------------------------

struct ExitCase {
    const char* name;
    std::string engineEnd;  // the engine's last line
    int status;             // setup32's exit status
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class SetupExitStatus : public SetupE2E, public ::testing::WithParamInterface<ExitCase> {};

// After the clean-up and the session end, whose course the engine's result
// does not change, setup32 ends with the engine's status, as a shell
// reports it.
TEST_P(SetupExitStatus, IsTheEnginesAfterCleanUpAndSessionEnd) {
    const ExitCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    std::string setup = MakeSetup(Maker::Quarry,
                                  {{"install.ini", Script("Restart Windows=1", "English=English")},
                                   {"English.lng", "texts"},
                                   {"inst32.exe", RecordingEngine(c.engineEnd)}},
                                  "payload");
    SetupOutcome r = RunSetup(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sb.HasRecord("argv1"));
    EXPECT_EQ(sb.SessionCalls(), "loginctl terminate-session c7\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupExitStatus,
                         ::testing::Values(ExitCase{"Zero", "exit 0", 0}, ExitCase{"Seven", "exit 7", 7},
                                           ExitCase{"TwoFiftyFive", "exit 255", 255},
                                           ExitCase{"KilledByKill", "kill -KILL $$", 128 + SIGKILL},
                                           ExitCase{"KilledBySegv", "kill -SEGV $$", 128 + SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a member that cannot be written stops the run -----------------------------

struct WriteFailureCase {
    const char* name;
    std::string member;  // the member too large for the file size limit
};
void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class SetupMemberWriteFailure : public SetupE2E, public ::testing::WithParamInterface<WriteFailureCase> {};

// A write beyond the file size limit fails as on a full disk. The members
// pack small (so that the staged archive is written whole) and expand
// beyond the limit.
TEST_P(SetupMemberWriteFailure, StopsBeforeTheEngineWithTheReasonAndRemovesEverything) {
    const WriteFailureCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    const std::string big(200000, 'x');
    std::vector<Member> files = {{"install.ini", Script("Restart Windows=1", "English=English")},
                                 {"readme.txt", "read me"},
                                 {"English.lng", "texts"},
                                 {"inst32.exe", RecordingEngine()}};
    for (auto& f : files)
        if (f.name == c.member) f.content += c.member == "inst32.exe" ? "\n# " + big + "\n" : big;
    std::string setup = MakeSetup(Maker::Quarry, files, "payload");
    ASSERT_LT(archive_.size(), 60000u) << "the staged archive must fit under the limit";
    SetupOutcome r = RunSetup(sb, setup, {{"XDG_SESSION_ID", "c7"}}, RunLimits{100000});
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_TRUE(std::regex_match(Lines(r.err)[0], std::regex(kErrorPrefix + "Cannot write " + sb.TmpDir() +
                                                             "/setup32-[A-Za-z0-9]{6}/" + c.member + ": " +
                                                             std::strerror(EFBIG))))
        << r.err;
    EXPECT_FALSE(sb.HasRecord("argv1")) << "the engine must not run without its files";
    EXPECT_EQ(sb.SessionCalls(), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupMemberWriteFailure,
                         ::testing::Values(WriteFailureCase{"ReadMe", "readme.txt"},
                                           WriteFailureCase{"LanguageFile", "English.lng"},
                                           WriteFailureCase{"Script", "install.ini"},
                                           WriteFailureCase{"Engine", "inst32.exe"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- paths the hand-off file cannot carry are refused before anything is made ---

struct PathCase {
    const char* name;
    std::string tmpName;    // TMPDIR's own name in the sandbox
    std::string setupName;  // the setup's file name in the sandbox
    std::string shown;      // what the message shows of the path's last part
    std::string why;        // and why it cannot be used
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class SetupPathRefused : public SetupE2E, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SetupPathRefused, NamesThePathAndWhyAndMakesNothing) {
    const PathCase& c = GetParam();
    SetupSandbox& sb = Sandbox(c.tmpName);
    std::string made = MakeSetup(Maker::Test, {{"install.ini", Script("Restart Windows=1", "")},
                                               {"inst32.exe", RecordingEngine()}},
                                 "payload");
    std::string setup = sb.Path(c.setupName);
    fs::rename(made, setup);
    SetupOutcome r = RunSetup(sb, setup, {{"XDG_SESSION_ID", "c7"}});
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_FALSE(sb.HasRecord("argv1"));
    EXPECT_EQ(sb.SessionCalls(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetupPathRefused,
    ::testing::Values(PathCase{"NewlineInTmpDir", "tmp\nnext", "setup.bin", "/tmp\\nnext", "line break"},
                      PathCase{"CarriageReturnInTmpDir", "tmp\rnext", "setup.bin", "/tmp\\rnext", "line break"},
                      PathCase{"NewlineInSetupPath", "tmp", "set\nup.bin", "/set\\nup.bin", "line break"},
                      PathCase{"BackslashInTmpDir", "tmp\\sub", "setup.bin", "/tmp\\sub", "backslash"},
                      PathCase{"BackslashInSetupPath", "tmp", "set\\up.bin", "/set\\up.bin", "backslash"}),
    [](const auto& info) { return std::string(info.param.name); });

// A relative TMPDIR: the hand-off file still names full paths.
TEST_F(SetupE2E, RelativeTmpDirGivesFullPaths) {
    SetupSandbox& sb = Sandbox();
    std::string setup = MakeSetup(Maker::Quarry, {{"inst32.exe", RecordingEngine()}, {"readme.txt", "r"}}, "payload");
    SetupOutcome r = RunSetup(sb, setup, {{"TMPDIR", "../tmp"}});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string work = CheckWorkDirectory();
    EXPECT_EQ(sb.Record("argv1").rfind(sb.TmpDir() + "/setup32-", 0), 0u) << sb.Record("argv1");
    const std::string handoff = sb.Record("handoff");
    EXPECT_NE(handoff.find("\r\nReadMe=" + work + "/readme.txt\r\nTemp=" + work + "/ZJW"), std::string::npos)
        << handoff;
}

// --- messages name native paths and give the system's reason ------------------

TEST_F(SetupE2E, ScriptThatCannotBeOpenedIsNamedWithTheReason) {
    SetupSandbox& sb = Sandbox();
    // The engine leaves a socket where the script was: it exists, but cannot
    // be opened.
    std::string setup = MakeSetup(
        Maker::Quarry,
        {{"install.ini", Script("Restart Windows=1", "")},
         {"inst32.exe",
          RecordingEngine("w=$(dirname \"$0\"); rm \"$w/install.ini\"\n"
                          "python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "
                          "\"$w/install.ini\"")}},
        "payload");
    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_TRUE(std::regex_match(Lines(r.err)[0],
                                 std::regex(kErrorPrefix + "Cannot open file " + sb.TmpDir() +
                                            "/setup32-[A-Za-z0-9]{6}/install\\.ini: " + std::strerror(ENXIO))))
        << r.err;
}

TEST_F(SetupE2E, UnreadableSetupIsNamedWithTheReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads every file: no setup is unreadable";
    SetupSandbox& sb = Sandbox();
    std::string setup = MakeSetup(Maker::Quarry, {{"inst32.exe", RecordingEngine()}}, "payload");
    ASSERT_EQ(::chmod(setup.c_str(), 0111), 0);  // may be run, not read
    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_NO_FATAL_FAILURE(ExpectDefaultErrorHandler(r));
    EXPECT_EQ(r.err, kErrorPrefix + "Cannot open file " + setup + ": " + std::strerror(EACCES) + "\n");
}

// --- no /proc -----------------------------------------------------------------

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

// Runs the setup in a mount namespace of its own with an empty /proc, started
// as start says (from the directory it lies in).
TEST_F(SetupE2E, WithoutProcTheSetupStillFindsItself) {
    if (kSanitizerBuild) GTEST_SKIP() << "the sanitizers' runtime needs /proc; the plain build runs this test";
    if (std::system("unshare -m sh -c 'mount -t tmpfs none /proc && ! test -e /proc/self' 2>/dev/null") != 0)
        GTEST_SKIP() << "no mount namespace with an empty /proc can be made here";
    for (const std::string start : {"abs", "./setup.bin", "setup.bin"}) {
        SCOPED_TRACE(start);
        SetupSandbox& sb = Sandbox();
        std::string setup = MakeSetup(Maker::Quarry, {{"inst32.exe", RecordingEngine()}}, "payload");
        const std::string dir = fs::path(setup).parent_path().string();
        // "setup.bin" alone is found through PATH.
        const std::string command = start == "abs" ? ShellQuote(setup) : start;
        std::string wrapper = sb.Path("noproc.sh");
        WriteExecutable(wrapper, Bytes("#!/bin/sh\nexec unshare -m sh -c " +
                                       ShellQuote("mount -t tmpfs none /proc && cd " + ShellQuote(dir) +
                                                  " && PATH=" + ShellQuote(dir) + ":$PATH exec " + command)));
        SetupOutcome r = RunSetup(sb, wrapper);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(sb.Record("handoff").find("\r\nSource=" + fs::canonical(setup).string() + "\r\n"),
                  std::string::npos)
            << sb.Record("handoff");
    }
}

// --- the window on terminals ----------------------------------------------------

// A terminal screen of a given width: the text written to it, with
// autowrap, CR, LF and the few escape sequences the window uses (cursor up,
// erase to the end of the line, erase to the end of the screen).
class Screen {
public:
    explicit Screen(int columns) : columns_(columns) {}
    void Feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            const char ch = bytes[i];
            if (ch == '\033') {
                ++escapes_;
                size_t end = i + 1;
                ASSERT_LT(end, bytes.size());
                ASSERT_EQ(bytes[end], '[') << "unknown escape";
                ++end;
                int n = 0;
                bool digits = false;
                while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) {
                    n = n * 10 + (bytes[end++] - '0');
                    digits = true;
                }
                ASSERT_LT(end, bytes.size());
                switch (bytes[end]) {
                    case 'A':
                        row_ = std::max(0, row_ - (digits ? n : 1));
                        break;
                    case 'K':
                        Row().resize(std::min(Row().size(), static_cast<size_t>(col_)));
                        break;
                    case 'J':
                        Row().resize(std::min(Row().size(), static_cast<size_t>(col_)));
                        rows_.resize(static_cast<size_t>(row_) + 1);
                        break;
                    default:
                        FAIL() << "unknown escape " << bytes[end];
                }
                i = end;
            } else if (ch == '\r') {
                col_ = 0;
            } else if (ch == '\n') {
                ++row_;
                col_ = 0;
            } else {
                if (col_ == columns_) {  // the line is full: the next character wraps
                    ++wraps_;
                    ++row_;
                    col_ = 0;
                }
                std::string& r = Row();
                if (r.size() <= static_cast<size_t>(col_)) r.resize(static_cast<size_t>(col_) + 1, ' ');
                r[static_cast<size_t>(col_++)] = ch;
            }
        }
    }
    // What is left on the screen, rows joined by newlines, blanks trimmed.
    std::string Left() const {
        std::string text;
        for (std::string r : rows_) {
            while (!r.empty() && r.back() == ' ') r.pop_back();
            if (!r.empty()) text += r + "\n";
        }
        return text;
    }
    int Wraps() const { return wraps_; }
    int Escapes() const { return escapes_; }

private:
    std::string& Row() {
        if (rows_.size() <= static_cast<size_t>(row_)) rows_.resize(static_cast<size_t>(row_) + 1);
        return rows_[static_cast<size_t>(row_)];
    }
    int columns_;
    int row_ = 0, col_ = 0;
    int wraps_ = 0, escapes_ = 0;
    std::vector<std::string> rows_;
};

struct TerminalCase {
    const char* name;
    std::optional<std::string> term;
    int columns;
    bool drawn;  // the window is drawn at all
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class SetupTerminal : public SetupE2E, public ::testing::WithParamInterface<TerminalCase> {};

TEST_P(SetupTerminal, TheWindowFitsAndLeavesNothingBehind) {
    const TerminalCase& c = GetParam();
    SetupSandbox& sb = Sandbox();
    // A large read-me: the bar is drawn a few times.
    std::string setup = MakeSetup(Maker::Test,
                                  {{"install.ini", Script("Restart Windows=0", "")},
                                   {"readme.txt", std::string(3 << 20, 'r')},
                                   {"inst32.exe", RecordingEngine()}},
                                  "payload");
    int master = -1, slave = -1;
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = static_cast<unsigned short>(c.columns);
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0) << std::strerror(errno);
    RunLimits io;
    io.stderrFd = slave;
    std::string drawn;
    SetupOutcome r;
    {
        SetupProcess process(sb, setup, {{"TERM", c.term}}, io);
        ::close(slave);
        // Read everything the setup writes to the terminal until it has ended.
        char buffer[4096];
        for (;;) {
            struct pollfd p {master, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) break;
            ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;  // EIO: the last writer has closed it
            drawn.append(buffer, static_cast<size_t>(n));
        }
        r = process.Wait();
    }
    ::close(master);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(sb.HasRecord("argv1"));
    Screen screen(c.columns);
    ASSERT_NO_FATAL_FAILURE(screen.Feed(drawn));
    if (c.drawn) {
        EXPECT_GT(screen.Escapes(), 0) << "no window was drawn";
    } else {
        EXPECT_EQ(drawn.find('\033'), std::string::npos) << "escape codes sent to a terminal that takes none";
    }
    EXPECT_EQ(screen.Wraps(), 0) << "a line wider than the terminal";
    EXPECT_EQ(screen.Left(), "") << "left on the screen";
}

INSTANTIATE_TEST_SUITE_P(Cases, SetupTerminal,
                         ::testing::Values(TerminalCase{"Wide", "xterm", 80, true},
                                           TerminalCase{"Narrow", "xterm", 30, true},
                                           TerminalCase{"JustWideEnough", "vt100", 21, true},
                                           TerminalCase{"Dumb", "dumb", 80, false},
                                           TerminalCase{"NoTerm", std::nullopt, 80, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- waiting for the engine -------------------------------------------------------

// While the engine runs, setup32 sleeps in ppoll on the engine's end and
// the stop signals, never in a timed sleep that it wakes from again and
// again. The system call it waits in is read from /proc.
TEST_F(SetupE2E, WaitsForTheEngineInPoll) {
    SetupSandbox& sb = Sandbox();
    std::string setup = MakeSetup(Maker::Quarry,
                                  {{"inst32.exe", RecordingEngine("touch \"$r/running\"\nsleep 1")}}, "payload");
    SetupProcess process(sb, setup);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sb.HasRecord("running") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sb.HasRecord("running"));
    const std::string syscallFile = "/proc/" + std::to_string(process.Pid()) + "/syscall";
    std::set<long> seen;
    for (int i = 0; i < 20; ++i) {
        std::ifstream in(syscallFile);
        long number = -1;
        if (in >> number) seen.insert(number);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    SetupOutcome r = process.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (seen.empty()) GTEST_SKIP() << "the system does not tell which call a process waits in";
    EXPECT_EQ(seen.count(SYS_clock_nanosleep) + seen.count(SYS_nanosleep), 0u) << "woken by a timer, again and again";
    EXPECT_EQ(seen.count(SYS_ppoll), 1u);
}

// --- many language files -------------------------------------------------------

// Every one of thousands of language files is expanded under its key's name
// with its own content (the run's cost once grew with the square of their
// number, which the run's time limit catches).
TEST_F(SetupE2E, ThousandsOfLanguageFilesAllExpanded) {
    SetupSandbox& sb = Sandbox();
    constexpr int kLanguages = 4000;
    std::string languages;
    std::vector<Member> files;
    for (int i = 0; i < kLanguages; ++i) {
        const std::string key = "Lang" + std::to_string(i);
        languages += key + "=" + std::to_string(i) + "\r\n";
        files.push_back({key + ".lng", "texts of " + key});
    }
    files.push_back({"install.ini", Script("Restart Windows=0", languages)});
    // The engine checks each file's content itself (copying 4000 files
    // into the record would only cost time).
    files.push_back({"inst32.exe",
                     "#!/bin/sh\ncd \"$(dirname \"$0\")\"\nbad=0\ncount=0\n"
                     "for f in *.lng; do\n  count=$((count+1))\n  line=\n  read -r line < \"$f\"\n"
                     "  [ \"$line\" = \"texts of ${f%.lng}\" ] || bad=$((bad+1))\ndone\n"
                     "echo $count > \"$E2E_RECORD/count\"\necho $bad > \"$E2E_RECORD/bad\"\n"});
    std::string setup = MakeSetup(Maker::Test, files, "payload");
    SetupOutcome r = RunSetup(sb, setup);
    ASSERT_FALSE(r.timedOut) << "the run did not end within the time limit";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sb.Record("count"), std::to_string(kLanguages) + "\n");
    EXPECT_EQ(sb.Record("bad"), "0\n");
}

}  // namespace
