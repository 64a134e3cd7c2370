// The bootstrap sequence driven through a recording fake of the platform
// seam: the order of its steps, the corrupt-file paths, the restart values,
// and which files are left when an error escapes at each step (none).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/setup_main.h"
#include "app/setup_unit.h"
#include "format/payload_layout.h"
#include "platform/filesys.h"
#include "tests/support/elf_image.h"
#include "tests/support/fake_host.h"
#include "tests/support/test_support.h"

using namespace testing_support;
using Bytes_t = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// Size of the executable image in the test files, and so the offset at which the block behind it
// starts.
constexpr size_t kImage = 4096;

// The fake host's record of the corrupt-file box.
std::string CorruptFileBox() {
    return std::string("MessageBox ") + setup::kCorruptFileCaption + ": " + setup::kCorruptFileText;
}

// Stores a length as four bytes, lowest first: 100 becomes 64 00 00 00 in hex, and -1 becomes FF
// FF FF FF. The bytes are overwritten in place, so the vector must already reach to at + 4.
void PutI32(Bytes_t& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A setup: an image, then the block with the archive and the payload.
Bytes_t SetupFile(const Bytes_t& archive, size_t payloadSize = 100) {
    Bytes_t file = ElfImage(kImage, kImage);
    PutMarker(file, 100);  // inside the image: never taken
    // The header is 13 bytes: a 5-byte marker at 4096, the archive length at 4101 and the payload
    // length at 4105. The archive therefore starts at 4109 and the payload directly behind it. The
    // resize comes first because the calls below write in place.
    file.resize(kImage + 13);
    PutMarker(file, kImage);
    PutI32(file, kImage + 5, static_cast<int32_t>(archive.size()));
    PutI32(file, kImage + 9, static_cast<int32_t>(payloadSize));
    file.insert(file.end(), archive.begin(), archive.end());
    file.resize(file.size() + payloadSize, 0xAB);
    return file;
}

std::string Script(const std::string& restart = "0") {
    return "[Languages]\r\nEnglish=1\r\nGerman=2\r\n\r\n[General Settings]\r\nRestart Windows=" + restart + "\r\n";
}

// Run-length members report progress while they expand, so the order of
// expansion shows in the progress calls.
std::vector<TestMember> Members(const std::string& script, bool engine = true, bool readme = true) {
    // Tests replace members by position: with the defaults, index 1 is the engine and index 2 the
    // read-me. unasked.bin is named nowhere in the script, so it must never show up in the work
    // directory.
    std::vector<TestMember> m;
    m.push_back(RleMember("<Temp>\\install.ini", script));
    if (engine) m.push_back(RleMember("<Temp>\\inst32.exe", "#!engine"));
    if (readme) m.push_back(RleMember("<Temp>\\README.TXT", "read me"));
    m.push_back(RleMember("<Temp>\\English.lng", "en"));
    m.push_back(RleMember("<Temp>\\German.lng", "de"));
    m.push_back(RleMember("<Temp>\\unasked.bin", "x"));
    return m;
}

std::set<std::string> Listing(const std::string& nativeDir) {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code a missing directory gives an empty set instead of an exception, so the
    // tests can list the work directory after it has been removed.
    for (const auto& e : fs::directory_iterator(nativeDir, ec)) names.insert(e.path().filename().string());
    return names;
}

// Replaces path by a socket: it exists, but cannot be opened as a file.
void MakeUnopenable(const std::string& native) {
    // bind needs the name to be free, so the old file goes first.
    fs::remove(native);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path to leave room for the terminating zero; a deep
    // scratch directory would fail here.
    ASSERT_LT(native.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, native.c_str());
    // bind creates the entry in the file system, and it stays there after the descriptor is
    // closed.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << native;
    ::close(fd);
}

// Holds one setup file and the fake host that records the run. Make comes first, then hooks and
// engine behaviour are set on host, then Run drives SetupMain, and the checks read host->calls and
// status. Make replaces the host, so hooks set before it are lost and tables of cases start with a
// fresh record.
class Sequence : public ::testing::Test {
public:
    ScratchDir scratch;
    std::string tmp = scratch / "tmp";
    std::string exe = scratch / "setup";
    std::unique_ptr<FakeHost> host;
    int status = -1;

    void SetUp() override { fs::create_directory(tmp); }

    void Make(const Bytes_t& file) {
        WriteFileBytes(exe, file);
        host = std::make_unique<FakeHost>(tmp, exe);
    }
    void Run() {
        platform::THost h = host->Host();
        status = setup::SetupMain(h);
    }
    // Means something only once the host has made the private directory; hooks that can run
    // earlier check privateDir or expect an empty listing.
    std::string Work() const { return platform::NativePath(host->privateDir); }
    // The calls without the progress positions and dispatch entries.
    std::vector<std::string> Steps() const {
        std::vector<std::string> v;
        for (const auto& c : host->calls)
            if (c.rfind("Pos ", 0) != 0) v.push_back(c);
        return v;
    }
    // Matches the start of a call, so "Start" finds "Start Open ..." and "Wait" finds "Wait 100".
    bool Called(const std::string& prefix) const { return host->Count(prefix) > 0; }
};

}  // namespace

TEST_F(Sequence, FormCreateOnlyPostsTheStartMessage) {
    Make(SetupFile(BuildArchive(Members(Script()))));
    platform::THost h = host->Host();
    setup::TForm1 form(h);
    // Nothing but these two calls may happen while the form is built; the work starts when the
    // posted message is dispatched. 0x08D2 is 2258, the number seen in the recorded calls.
    EXPECT_EQ(host->calls, (std::vector<std::string>{"CreateForm Setup", "PostMessage 2258"}));
    EXPECT_EQ(setup::WM_STARTSETUP, 0x08D2u);
    platform::TFormResource r = setup::Form1Resource();
    EXPECT_EQ(r.ClientWidth, 312);
    EXPECT_EQ(r.ClientHeight, 81);
    EXPECT_EQ(r.ProgressMax, 100);
}

TEST_F(Sequence, NormalRunInOrder) {
    Bytes_t archive = BuildArchive(Members(Script()), "LZH");
    Make(SetupFile(archive));
    // Which files the work directory holds at each call (progress reports
    // included): the order in which they appear is the order of the steps.
    std::vector<std::string> appeared;
    std::set<std::string> seen;
    host->hook = [&](const std::string&) {
        if (host->privateDir.empty()) return;
        for (const auto& f : Listing(Work()))
            if (seen.insert(f).second) appeared.push_back(f);
    };
    std::set<std::string> atEngine;
    std::string handOff, staged;
    host->engine.timeoutsBeforeEnd = 2;
    host->engine.exitCode = 42;
    host->engine.run = [&](const platform::TStartRequest& r) {
        atEngine = Listing(Work());
        handOff = ReadFileText(r.Parameters);
    };
    Run();
    EXPECT_EQ(status, 42) << "the engine's exit code is the setup's";

    ASSERT_EQ(appeared.size(), 7u);
    const std::string staging = appeared[0];
    const std::string stem = staging.substr(0, staging.size() - 4);
    EXPECT_TRUE(staging.rfind("ZJW", 0) == 0 && staging.size() > 7 && staging.substr(staging.size() - 4) == ".tmp");
    EXPECT_EQ(appeared, (std::vector<std::string>{staging, "install.ini", "inst32.exe", "readme.txt", stem + ".ini",
                                                  "German.lng", "English.lng"}));
    EXPECT_EQ(atEngine, (std::set<std::string>(appeared.begin(), appeared.end())));

    const std::string work = Work() + "/";
    EXPECT_EQ(handOff, "[Params]\r\nStart=" + std::to_string(kImage + 13 + archive.size()) +
                           "\r\nSize=100\r\nSource=" + exe + "\r\nReadMe=" + work + "readme.txt\r\nTemp=" + work +
                           staging + "\r\n");

    const std::string w = host->privateDir + "\\";
    std::vector<std::string> expected = {
        std::string("SetTitle ") + setup::kApplicationTitle,
        "CreateForm Setup",
        "PostMessage 2258",
        "Run",
        "Show",
        "Dispatch 2258",
        "TempDirectory",
        "MakePrivateDirectory",
        "Max " + std::to_string(archive.size()),
        "UniqueFileName ZJW",
        "ProcessMessages",
        "Max 100",
        "WriteString [Params] Start=" + std::to_string(kImage + 13 + archive.size()),
        "WriteString [Params] Size=100",
        "WriteString [Params] Source=" + exe,
        "WriteString [Params] ReadMe=" + work + "readme.txt",
        "WriteString [Params] Temp=" + work + staging,
        "Hide",
        "Start Open " + w + "inst32.exe " + work + stem + ".ini show 1",
        "Wait 100",
        "ProcessMessages",
        "Wait 100",
        "ProcessMessages",
        "Wait 100",
        "ExitCode",
        "RemoveDirectoryTree",
        "Close",
    };
    EXPECT_EQ(Steps(), expected);
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, EngineAndReadMeMissing) {
    Make(SetupFile(BuildArchive(Members(Script("1"), false, false))));
    Run();
    EXPECT_EQ(status, 126);  // no message of its own: the platform told why
    EXPECT_FALSE(Called("EndSession")) << "nothing was installed: the session stays";
    EXPECT_TRUE(Called("Start"));
    EXPECT_FALSE(Called("Wait"));
    EXPECT_FALSE(Called("MessageBox"));
    EXPECT_TRUE(Called("WriteString [Params] ReadMe=" + Work() + "/readme.txt"));
    EXPECT_TRUE(Called("Close"));
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, DamagedEngineIsNeverStarted) {
    std::vector<TestMember> m = Members(Script());
    m[1] = RleMember("<Temp>\\inst32.exe", std::string(30000, 'e'));
    m[1].checksum += 1;
    Make(SetupFile(BuildArchive(m)));
    bool engineThere = true;
    host->hook = [&](const std::string& call) {
        if (call == "Hide") engineThere = fs::exists(Work() + "/inst32.exe");
    };
    Run();
    EXPECT_FALSE(engineThere);
    EXPECT_FALSE(Called("Wait"));
    EXPECT_EQ(status, 126);
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, CorruptFileEndsBeforeAnythingIsMade) {
    Bytes_t archive = BuildArchive(Members(Script()));
    Bytes_t whole = SetupFile(archive, 100);
    auto withLengths = [&](int32_t a, int32_t p) {
        Bytes_t f = whole;
        PutI32(f, kImage + 5, a);
        PutI32(f, kImage + 9, p);
        return f;
    };
    Bytes_t markerInImageOnly = ElfImage(kImage, kImage);
    PutMarker(markerInImageOnly, 100);
    Bytes_t noMarker = whole;
    std::memset(noMarker.data() + kImage, 'x', 5);
    Bytes_t shortTail = ElfImage(kImage, kImage);
    shortTail.resize(kImage + 6);
    PutMarker(shortTail, kImage);
    struct Case {
        const char* what;
        Bytes_t file;
    } cases[] = {
        {"nothing behind the image", markerInImageOnly},
        {"no marker behind the image", noMarker},
        {"too short a tail to search", shortTail},
        {"payload cut short", Bytes_t(whole.begin(), whole.end() - 1)},
        {"archive cut short", Bytes_t(whole.begin(), whole.begin() + static_cast<long>(kImage + 13 + archive.size() - 1))},
        {"lengths cut short", Bytes_t(whole.begin(), whole.begin() + kImage + 9)},
        {"negative archive length", withLengths(-1, 100)},
        {"negative payload length", withLengths(static_cast<int32_t>(archive.size()), -100)},
        {"not an executable image", Bytes_t(whole.begin() + 64, whole.end())},
    };
    for (const auto& c : cases) {
        Make(c.file);
        Run();
        EXPECT_EQ(status, 1) << c.what;
        auto steps = Steps();
        std::vector<std::string> tail(steps.end() - 4, steps.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"Dispatch 2258", CorruptFileBox() + " flags 16", "Terminate", "Close"}))
            << c.what;
        EXPECT_FALSE(Called("MakePrivateDirectory")) << c.what;
        EXPECT_FALSE(Called("Max")) << c.what;
        EXPECT_TRUE(Listing(tmp).empty()) << c.what;
    }
}

// The seal behind the payload: the magic, zlib's CRC-32 of the block (from
// the marker to the payload's end) and the trailer's length, written here
// independently of the packing side.
Bytes_t Sealed(const Bytes_t& file) {
    // The checksum covers the block from the marker on and leaves out the image, so it fits only
    // files whose image is exactly kImage bytes long.
    const uLong crc = crc32(0, file.data() + kImage, static_cast<uInt>(file.size() - kImage));
    Bytes_t f = file;
    const char magic[] = "Q32SEAL\x1A";
    // Copies eight characters and so leaves out the literal's terminating zero.
    f.insert(f.end(), magic, magic + 8);
    f.resize(f.size() + 8);
    PutI32(f, f.size() - 8, static_cast<int32_t>(crc));
    // The trailer is 16 bytes: eight of magic, the CRC at offset 8 and this length at offset 12.
    PutI32(f, f.size() - 4, 16);
    return f;
}

TEST_F(Sequence, GoodSealIsCheckedWithTheBarBeforeStaging) {
    Bytes_t archive = BuildArchive(Members(Script()));
    const size_t payload = 70000;  // several chunks
    Make(Sealed(SetupFile(archive, payload)));
    std::vector<int32_t> positions;
    host->hook = [&](const std::string& call) {
        // Keeps only the positions reported before the private directory is made, which are those
        // of the seal check and the reset after it.
        if (call.rfind("Pos ", 0) == 0 && !Called("MakePrivateDirectory")) positions.push_back(std::stoi(call.substr(4)));
    };
    Run();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Called("Start"));
    // The sealed bytes are the header, the archive and the payload, the same range that Sealed
    // runs its CRC over.
    const int32_t sealed = static_cast<int32_t>(13 + archive.size() + payload);
    auto steps = Steps();
    auto at = std::find(steps.begin(), steps.end(), "Dispatch 2258");
    ASSERT_NE(at, steps.end());
    // The bar counts the checked bytes, then is back at 0 of 100 for staging.
    EXPECT_EQ(*(at + 1), "Max " + std::to_string(sealed));
    EXPECT_EQ(*(at + 2), "ProcessMessages");
    auto temp = std::find(steps.begin(), steps.end(), "TempDirectory");
    EXPECT_EQ(*(temp - 1), "Max 100");
    // One round of messages per chunk of 32000 bytes, rounded up. With 70500 sealed bytes, (70500
    // + 31999) / 32000 gives 3, for two full chunks and the rest.
    EXPECT_EQ(std::count(at, temp, "ProcessMessages"), (sealed + 31999) / 32000);
    ASSERT_GE(positions.size(), 2u);
    EXPECT_EQ(positions[0], 32000);
    // The last position is the reset to 0, so the one before it must be the full count.
    EXPECT_EQ(positions[positions.size() - 2], sealed);
    EXPECT_EQ(positions.back(), 0);
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, BadSealEndsBeforeAnythingIsMade) {
    Bytes_t archive = BuildArchive(Members(Script()));
    const Bytes_t good = Sealed(SetupFile(archive, 100));
    auto flipped = [&](size_t at, uint8_t mask = 1) {
        Bytes_t f = good;
        f[at] ^= mask;
        return f;
    };
    const size_t payloadStart = kImage + 13 + archive.size();
    const size_t trailer = good.size() - 16;
    // A byte sum that stays the same: two bytes of one member swapped.
    Bytes_t swapped = good;
    const size_t data = kImage + 13 + archive.size() - 40;
    std::swap(swapped[data], swapped[data + 1]);
    ASSERT_NE(swapped, good);
    struct Case {
        const char* what;
        Bytes_t file;
    } cases[] = {
        {"a flipped archive byte", flipped(kImage + 13 + 30)},
        {"two member bytes swapped", swapped},
        {"a flipped payload byte", flipped(payloadStart + 50)},
        {"the payload length lowered by 16", flipped(kImage + 9, 0x10 | 0x04)},
        {"a flipped stored CRC", flipped(trailer + 8)},
        {"a damaged magic", flipped(trailer + 2)},
        {"a damaged trailer length", flipped(trailer + 12)},
    };
    for (const auto& c : cases) {
        Make(c.file);
        Run();
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_TRUE(Called(CorruptFileBox())) << c.what;
        EXPECT_FALSE(Called("MakePrivateDirectory")) << c.what;
        EXPECT_FALSE(Called("Start")) << c.what;
        EXPECT_TRUE(Listing(tmp).empty()) << c.what;
    }
    // Bytes behind a good seal (a signature, say) leave it good.
    Bytes_t appended = good;
    appended.resize(appended.size() + 300, 0x55);
    Make(appended);
    Run();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(Called("Start"));
}

// Shows how the value is read: 0 does nothing, 1 logs off, 2 and -1 reboot, and $1 is read as
// hexadecimal 1. A missing key or text that is not wholly a number, including "1" with a blank
// behind it, counts as 0.
TEST_F(Sequence, RestartValueReadAfterTheEngineEnded) {
    struct Case {
        const char* what;
        std::string script;
        std::string engineWrites;  // the script as the engine leaves it; empty: untouched
        const char* session;       // expected call, or nullptr
    } cases[] = {
        {"0", Script("0"), "", nullptr},
        {"1 logs off", Script("1"), "", "EndSession LogOff"},
        {"$1 logs off", Script("$1"), "", "EndSession LogOff"},
        {"2 reboots", Script("2"), "", "EndSession Reboot"},
        {"-1 reboots", Script("-1"), "", "EndSession Reboot"},
        {"missing key", "[General Settings]\r\nOther=1\r\n", "", nullptr},
        {"non-numeric", Script("yes"), "", nullptr},
        {"blank after the digit", Script("1 "), "", nullptr},
        {"set by the engine", Script("0"), Script("1"), "EndSession LogOff"},
        {"cleared by the engine", Script("2"), Script("0"), nullptr},
        {"script removed by the engine", Script("2"), "-", nullptr},
    };
    for (const auto& c : cases) {
        Make(SetupFile(BuildArchive(Members(c.script))));
        // Plays the engine's part while the work directory still exists: "-" deletes the script,
        // an empty string leaves it alone, and other text replaces it.
        host->engine.run = [&](const platform::TStartRequest&) {
            std::string script = Work() + "/install.ini";
            if (c.engineWrites == "-") fs::remove(script);
            else if (!c.engineWrites.empty()) WriteFileBytes(script, Bytes(c.engineWrites));
        };
        Run();
        EXPECT_EQ(status, 0) << c.what;
        auto steps = Steps();
        if (c.session == nullptr) {
            EXPECT_FALSE(Called("EndSession")) << c.what;
        } else {
            // After the clean-up, before the window closes.
            std::vector<std::string> tail(steps.end() - 3, steps.end());
            // The value has to be read before the directory goes, since the script lies in it, but
            // acted on afterwards, so that ending the session cannot interrupt the clean-up.
            EXPECT_EQ(tail, (std::vector<std::string>{"RemoveDirectoryTree", c.session, "Close"})) << c.what;
        }
        EXPECT_TRUE(Listing(tmp).empty()) << c.what;
    }
}

// An error that escapes at any step reaches the default error handler,
// the window is closed, the session is left alone, and every file the run
// made is gone.
TEST_F(Sequence, ErrorsAtEachStepLeaveNothingBehind) {
    // One row for each place of failure. The error comes either from raise, which throws or spoils
    // a file so that the next step fails, or from failWriteAt, which makes that numbered
    // WriteString fail. An empty trigger means the run fails before a hook is needed.
    struct Case {
        const char* what;
        std::string trigger;              // the call at which the error is raised
        std::function<void(Sequence&)> raise;
        std::set<std::string> present;    // files the work directory held then ("ZJW" stands for the staging name)
        std::string message;              // start of the handled message
        int failWriteAt = 0;
    };
    auto boom = [](Sequence&) { throw Exception("boom"); };
    std::vector<Case> cases = {
        {"the executable cannot be opened", "", nullptr, {}, "Cannot open file "},
        {"no private directory", "MakePrivateDirectory", [](Sequence&) { throw EInOutError(TSystemError{28, "No space left on device"}, "no space"); }, {}, "no space"},
        {"no staging name", "UniqueFileName ZJW", [](Sequence&) { throw EFCreateError("x"); }, {}, "Cannot create file x"},
        {"during staging", "ProcessMessages", boom, {"ZJW.tmp"}, "boom"},
        {"writing the hand-off file", "WriteString [Params] Source", nullptr,
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt"}, "Unable to write to ", 3},
        {"the script cannot be opened", "WriteString [Params] Temp",
         [](Sequence& s) { MakeUnopenable(s.Work() + "/install.ini"); },
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt"}, "Cannot open file "},
        {"hiding the window", "Hide", boom,
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"}, "boom"},
        {"starting the engine", "Start", [](Sequence&) { throw platform::EStopRequested(15); },
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"},
         "Stopped by the system"},
        {"while waiting", "Wait 100", boom,
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"}, "boom"},
        {"reading the restart value", "ExitCode", [](Sequence& s) { MakeUnopenable(s.Work() + "/install.ini"); },
         {"ZJW.tmp", "ZJW.ini", "install.ini", "inst32.exe", "readme.txt", "English.lng", "German.lng"},
         "Cannot open file "},
    };
    for (const auto& c : cases) {
        // The script asks for a log-off in all cases, so the missing EndSession below shows that
        // an error suppresses it.
        Make(SetupFile(BuildArchive(Members(Script("1")))));
        // The new host is given a path where no file exists, so opening the setup itself fails.
        if (c.trigger.empty()) host = std::make_unique<FakeHost>(tmp, scratch / "missing");
        host->failWriteAt = c.failWriteAt;
        std::set<std::string> present;
        bool fired = false;
        host->hook = [&](const std::string& call) {
            if (fired || c.trigger.empty() || call.rfind(c.trigger, 0) != 0) return;
            // Set before raise, which may throw, so that later calls with the same prefix, such as
            // those made while the error is handled, do not raise again.
            fired = true;
            for (std::string f : Listing(Work())) {
                // Drops the changing digits from the name: ZJW1A.tmp becomes ZJW.tmp and ZJW1A.ini
                // becomes ZJW.ini, as the table writes them.
                if (f.rfind("ZJW", 0) == 0) f = "ZJW" + f.substr(f.size() - 4);
                present.insert(f);
            }
            if (c.raise) c.raise(*this);
        };
        Run();
        EXPECT_TRUE(fired || c.trigger.empty()) << c.what;
        EXPECT_EQ(present, c.present) << c.what;
        // The error must reach the default handler exactly once, and the run then returns 2, where
        // a corrupt file gives 1 with a message box.
        ASSERT_EQ(host->handled.size(), 1u) << c.what;
        EXPECT_EQ(host->handled[0].rfind(c.message, 0), 0u) << c.what << ": " << host->handled[0];
        EXPECT_EQ(status, 2) << c.what;
        EXPECT_EQ(host->calls.back(), "Close") << c.what;
        EXPECT_FALSE(Called("EndSession")) << c.what;
        EXPECT_FALSE(Called("MessageBox")) << c.what;
        EXPECT_TRUE(Listing(tmp).empty()) << c.what;
    }
}

// A stop (the window closed, the session ending) met while a member
// expands ends the run at the member's next progress report: no further
// member, no engine, nothing left; the stop reaches the default handler.
TEST_F(Sequence, StopWhileExpandingEndsTheRunAtTheNextReport) {
    std::vector<TestMember> members = Members(Script());
    members[2] = RleMember("<Temp>\\README.TXT", std::string(100000, 'r'));  // several input blocks
    Make(SetupFile(BuildArchive(members)));
    bool expanding = false, fired = false;
    host->hook = [&](const std::string& call) {
        // In a file without a seal this range is first set when staging is over, so messages
        // processed while the archive is copied do not trigger the stop.
        if (call == "Max 100") expanding = true;
        if (!expanding || fired || call != "ProcessMessages") return;
        fired = true;
        throw platform::EStopRequested(1602);
    };
    Run();
    ASSERT_TRUE(fired);
    ASSERT_EQ(host->handled.size(), 1u);
    EXPECT_EQ(host->handled[0], "Stopped by the system");
    // The hand-off file is written after the read-me is expanded, so a single WriteString would
    // mean that the run went on past the stop.
    EXPECT_FALSE(Called("WriteString"));
    EXPECT_FALSE(Called("Start"));
    EXPECT_EQ(host->calls.back(), "Close");
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, StagingWriteFailureRaisesAndRemovesEverything) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Make(SetupFile(BuildArchive(Members(Script()))));
    // The staging name leads to a device that is always full (from a
    // folder of its own: a link right in the run's directory is never
    // followed).
    struct FullDisk : FakeHost {
        using FakeHost::FakeHost;
        std::string UniqueFileName(const std::string& directory, const std::string& prefix) override {
            std::string name = FakeHost::UniqueFileName(directory, prefix);
            fs::remove(platform::NativePath(name));
            fs::create_directory(platform::NativePath(directory) + "/full");
            name = directory + "\\full\\" + prefix + ".tmp";
            fs::create_symlink("/dev/full", platform::NativePath(name));
            staged = name;
            return name;
        }
        std::string staged;
    };
    auto full = std::make_unique<FullDisk>(tmp, exe);
    FullDisk& fullDisk = *full;
    host = std::move(full);
    Run();
    ASSERT_EQ(host->handled.size(), 1u);
    // The file in the system's form, and the system's reason.
    EXPECT_EQ(host->handled[0],
              "Cannot write " + platform::NativePath(fullDisk.staged) + ": " + std::strerror(ENOSPC));
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(fs::exists("/dev/full"));
    EXPECT_TRUE(Listing(tmp).empty());
}

TEST_F(Sequence, LanguageKeysAreUsedAsWritten) {
    std::vector<TestMember> m = {
        StoredMember("<Temp>\\install.ini",
                     Bytes("[Languages]\r\nDeutsch =1\r\nenglish=\r\nFrancais=3\r\n\r\nIgnored=4\r\n")),
        StoredMember("<Temp>\\inst32.exe", Bytes("x")),
        StoredMember("<Temp>\\Deutsch .lng", Bytes("de")),
        StoredMember("<Temp>\\ENGLISH.LNG", Bytes("en")),
        StoredMember("<Temp>\\Ignored.lng", Bytes("no")),
    };
    Make(SetupFile(BuildArchive(m)));
    std::set<std::string> atEngine;
    // Listed as the engine starts, when the language files have been expanded and nothing has been
    // removed.
    host->engine.run = [&](const platform::TStartRequest&) { atEngine = Listing(Work()); };
    Run();
    EXPECT_EQ(status, 0);
    // Names as the script writes them: the blank kept, the case of the key;
    // Francais is not in the archive and simply absent.
    EXPECT_EQ(atEngine.count("Deutsch .lng"), 1u);
    // The archive calls this member ENGLISH.LNG: the lookup ignores case, and the file takes its
    // name from the script's key.
    EXPECT_EQ(atEngine.count("english.lng"), 1u);
    EXPECT_EQ(atEngine.count("Francais.lng"), 0u);
    // The archive does contain this member, but its key stands after a blank line, which ends the
    // list of languages.
    EXPECT_EQ(atEngine.count("Ignored.lng"), 0u);
    EXPECT_TRUE(Listing(tmp).empty());
}
