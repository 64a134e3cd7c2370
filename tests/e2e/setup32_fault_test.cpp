// Damaged setups and a hostile machine, on the built setup32: setups cut
// short and with bytes flipped everywhere from the marker on, sealed and
// unsealed; members missing; a temporary directory that cannot be written
// or fills up; engines that die, fail or are missing; lengths that lie;
// hostile member names. After each run: the right message and exit status,
// no crash or hang, no engine run from a setup that fails its seal or from
// a damaged engine member, and nothing left in TMPDIR.
//
// With SETUP32_FAULT_REPORT set to a path, the sweep writes its tally there
// (docs/robustness.md is made from it).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/setup_messages.h"
#include "format/archive_format.h"
#include "tests/support/setup_damage.h"
#include "tests/support/setup_runner.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testing_support;
using Bytes_t = std::vector<uint8_t>;

namespace {

// How setup32 begins a line that reports an error.
const std::string kErrorPrefix = std::string(setup::kApplicationTitle) + ": ";
const std::string kCorruptLine = std::string(setup::kCorruptFileCaption) + ": " + setup::kCorruptFileText + "\n";

using Member = SetupMember;
using Made = DamageableSetup;

std::string Handoff(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return "";
}

class SetupFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Setup32Built()) GTEST_SKIP() << Setup32Path() << " has not been built";
    }

    // A setup made by quarry (LH5 members) from members and payload.
    static Made MakeSetup(const ScratchDir& dir, const std::vector<Member>& members, const Bytes_t& payload,
                          bool seal, const std::string& name) {
        return MakeDamageableSetup(BinPath("quarry"), Setup32Path(), dir.Path(), members, payload, seal, name);
    }

    static std::vector<Member> StandardMembers() {
        std::string script =
            "[General Settings]\r\nRestart Windows=0\r\n\r\n[Languages]\r\nEnglish=English\r\n";
        // Text that LH5 packs to a few hundred bytes, so that each member has
        // a body worth damaging.
        std::string readMe;
        for (int i = 0; i < 1000; ++i) readMe += "Line " + std::to_string(i * 7919 % 100) + " of the read-me.\n";
        return {{"install.ini", Bytes(script)},
                {"inst32.exe", Bytes(RecordingEngine())},
                {"readme.txt", Bytes(readMe)},
                {"English.lng", Bytes("Hello=Hello\r\nBye=Good-bye\r\n")}};
    }
};

// What setup32 refuses as a corrupt file, quarry info fails: it never
// passes a setup that cannot run.
void ExpectInfoFails(const std::string& setup, const std::string& what) {
    CommandResult info = RunCommand(ShellQuote(BinPath("quarry")) + " info " + ShellQuote(setup));
    EXPECT_EQ(info.exitCode, 1) << what << ": quarry info passed a setup setup32 refuses\n" << info.out << info.err;
}

// Runs damaged (a changed copy of made) and judges the run.
Outcome RunDamaged(const Made& made, const Bytes_t& damaged, const std::string& what) {
    SetupSandbox sb;
    std::string path = sb.Path("setup.bin");
    WriteExecutable(path, damaged);
    SetupOutcome r = RunSetup(sb, path, {}, {});
    EXPECT_FALSE(r.timedOut) << what;
    EXPECT_TRUE(r.exited) << what << ": signal " << r.signal;
    EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << what << ": files left in TMPDIR";
    if (r.exitCode == 1) {
        EXPECT_EQ(r.err, kCorruptLine) << what;
        EXPECT_FALSE(sb.HasRecord("argv1")) << what;
        ExpectInfoFails(path, what);
        return Outcome::RefusedByBlock;  // the tally tells seal from block
    }
    if (!sb.HasRecord("argv1")) {
        // No intact engine member: it could not be started.
        EXPECT_EQ(r.exitCode, 126) << what << ": " << r.err;
        return JudgeRun(made, damaged, nullptr);
    }
    EngineSaw saw;
    const std::string work = sb.RecordDir() + "/work";
    for (const auto& e : fs::directory_iterator(work))
        saw.workFiles[e.path().filename().string()] = ReadFileBytes(e.path().string());
    const std::string handoff = sb.Record("handoff");
    saw.start = std::atoll(Handoff(handoff, "Start").c_str());
    saw.size = std::atoll(Handoff(handoff, "Size").c_str());
    const Outcome o = JudgeRun(made, damaged, &saw);
    // An engine that ran intact ended 0, and so did the setup; a damaged
    // one may end as it likes, and the setup with it.
    if (o != Outcome::RanDamaged) {
        EXPECT_EQ(r.exitCode, 0) << what << ": " << r.err;
    }
    return o;
}

// The sweep: every damage on a sealed setup and on its unsealed twin.
TEST_F(SetupFaults, DamagedSetupsAreRefusedOrRunOnlyIntactEngines) {
    ScratchDir dir;
    const auto members = StandardMembers();
    const Bytes_t payload = RandomBytes(50000, 21);
    const Made sealed = MakeSetup(dir, members, payload, true, "sealed");
    const Made unsealed = MakeSetup(dir, members, payload, false, "unsealed");
    ASSERT_EQ(sealed.bytes.size(), unsealed.bytes.size() + 16);

    DamageTally tally;
    // Counted only: without a seal nothing covers the payload, a stored
    // member's checksum is not tested, and a byte sum misses swaps.
    for (const auto& d : Damages(unsealed, false))
        tally.AddUnsealed(d.what, RunDamaged(unsealed, d.apply(unsealed), "unsealed, " + d.what));
    for (const auto& d : Damages(sealed, true)) {
        const Outcome o = tally.AddSealed(d.what, RunDamaged(sealed, d.apply(sealed), "sealed, " + d.what));
        // From the marker on, a sealed setup is never run damaged; only bytes
        // behind the seal leave it good and the run intact.
        EXPECT_TRUE(DamageTally::SealedOutcomeAllowed(d.what, o)) << "sealed, " << d.what << ": " << OutcomeName(o);
    }

    if (const char* report = std::getenv("SETUP32_FAULT_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << tally.Report("### Damaged setups");
    }
}

// A seal that is good runs as before; quarry info tells the three states.
TEST_F(SetupFaults, QuarryInfoReportsTheSeal) {
    ScratchDir dir;
    const Made sealed = MakeSetup(dir, StandardMembers(), RandomBytes(3000, 4), true, "s");
    const Made unsealed = MakeSetup(dir, StandardMembers(), RandomBytes(3000, 4), false, "u");
    std::string quarry = ShellQuote(BinPath("quarry"));
    auto good = RunCommand(quarry + " info " + ShellQuote(sealed.path));
    EXPECT_EQ(good.exitCode, 0) << good.err;
    const uLong crc = crc32(0, sealed.bytes.data() + sealed.markerOffset,
                            static_cast<uInt>(unsealed.bytes.size() - unsealed.markerOffset));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08lX", crc);
    EXPECT_NE(good.out.find(std::string("Seal:           good (CRC-32 ") + hex + ")"), std::string::npos) << good.out;
    auto absent = RunCommand(quarry + " info " + ShellQuote(unsealed.path));
    EXPECT_EQ(absent.exitCode, 0);
    EXPECT_NE(absent.out.find("Seal:           absent"), std::string::npos) << absent.out;

    Bytes_t damaged = sealed.bytes;
    damaged[static_cast<size_t>(sealed.markerOffset + 13 + sealed.archiveLength + 10)] ^= 1;  // in the payload
    WriteFileBytes(dir / "bad.setup", damaged);
    auto bad = RunCommand(quarry + " info " + ShellQuote(dir / "bad.setup"));
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.out.find(std::string("Seal:           bad (stored CRC-32 ") + hex + ", computed "),
              std::string::npos)
        << bad.out;
    damaged = sealed.bytes;
    damaged[damaged.size() - 1] ^= 1;  // the trailer's length
    WriteFileBytes(dir / "trailer.setup", damaged);
    auto trailer = RunCommand(quarry + " info " + ShellQuote(dir / "trailer.setup"));
    EXPECT_EQ(trailer.exitCode, 1);
    EXPECT_NE(trailer.out.find("Seal:           bad (the trailer is damaged"), std::string::npos) << trailer.out;
}

// --- the machine and the engine -------------------------------------------------

struct HostCase {
    const char* name;
    std::vector<Member> members;     // replaces the standard ones when not empty
    std::string engineExtra;         // shell lines the engine runs before it exits
    int engineExit = 0;
    std::function<void(SetupSandbox&)> prepare;
    int64_t fileSizeLimit = -1;
    int expectExit = 0;
    bool expectEngine = true;
};

TEST_F(SetupFaults, HostAndEngineFailuresEndCleanly) {
    auto without = [](const std::string& name) {
        auto ms = StandardMembers();
        std::erase_if(ms, [&](const Member& m) { return m.name == name; });
        return ms;
    };
    const bool root = ::geteuid() == 0;
    std::vector<HostCase> cases = {
        // The setup ends as the engine did.
        {"engine killed by a signal", {}, "kill -KILL $$", 0, nullptr, -1, 128 + SIGKILL, true},
        {"engine exits non-zero", {}, "", 3, nullptr, -1, 3, true},
        {"engine member missing", without("inst32.exe"), "", 0, nullptr, -1, 126, false},
        {"script member missing", without("install.ini"), "", 0, nullptr, -1, 0, true},
        {"language member missing", without("English.lng"), "", 0, nullptr, -1, 0, true},
        {"engine leaves files in its work directory", {}, "echo x > \"$(dirname \"$0\")/left.tmp\"", 0, nullptr, -1,
         0, true},
        // A full disk: writes beyond the limit fail as on a full file system.
        // (The limit holds for each file: the read-me is about 24 KB, the
        // archive with everything packed a few.)
        {"disk full while staging", {}, "", 0, nullptr, 500, 2, false},
        // The read-me cannot be written: the run stops before the engine.
        {"disk full during extraction", {}, "", 0, nullptr, 12000, 2, false},
    };
    if (!root) {
        // Root writes through permissions; the case would prove nothing.
        cases.push_back({"TMPDIR not writable", {}, "", 0,
                         [](SetupSandbox& sb) { ::chmod(sb.TmpDir().c_str(), 0500); }, -1, 2, false});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto members = c.members.empty() ? StandardMembers() : c.members;
        for (auto& m : members)
            if (m.name == "inst32.exe") m.content = Bytes(RecordingEngine(c.engineExtra, c.engineExit));
        const Made made = MakeSetup(dir, members, RandomBytes(100, 3), true, "s");
        SetupSandbox sb;
        if (c.prepare) c.prepare(sb);
        RunLimits limits;
        limits.fileSize = c.fileSizeLimit;
        SetupOutcome r = RunSetup(sb, made.path, {}, limits);
        ::chmod(sb.TmpDir().c_str(), 0700);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exitCode, c.expectExit) << r.err;
        if (c.expectEngine) {
            EXPECT_TRUE(sb.HasRecord("argv1"));
        } else if (c.fileSizeLimit < 0) {
            EXPECT_FALSE(sb.HasRecord("argv1"));
        }
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << "files left in TMPDIR";
    }
}

// A real small file system as TMPDIR, where the machine lets us mount one
// (as root): the disk fills at each step in turn, and a read-only TMPDIR
// stops even root. Unmounted before the sandbox is removed.
class TmpfsMount {
public:
    TmpfsMount(const std::string& at, const std::string& options, unsigned long flags = 0) : at_(at) {
        ok_ = ::mount("tmpfs", at.c_str(), "tmpfs", flags, options.c_str()) == 0;
        error_ = ok_ ? "" : std::strerror(errno);
    }
    ~TmpfsMount() {
        if (ok_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

private:
    std::string at_;
    bool ok_ = false;
    std::string error_;
};

TEST_F(SetupFaults, SmallAndReadOnlyTmpfs) {
    {
        SetupSandbox probe;
        TmpfsMount m(probe.TmpDir(), "size=4k");
        if (!m.Ok())
            GTEST_SKIP() << "no tmpfs can be mounted here (" << m.Error()
                         << "); the full disk is covered by the file size limit";
    }
    ScratchDir dir;
    // An incompressible read-me, so that the staged archive alone is
    // about 20 KiB and each later file takes pages of its own.
    auto members = StandardMembers();
    for (auto& m : members)
        if (m.name == "readme.txt") m.content = RandomBytes(20000, 9);
    const Made made = MakeSetup(dir, members, RandomBytes(100, 3), true, "s");
    const Bytes_t engine = members[1].content;

    std::ostringstream rows;
    int refused = 0, ran = 0;
    for (int kib : {4, 8, 16, 24, 32, 40, 44, 48, 52, 56, 64, 128}) {
        SCOPED_TRACE(std::to_string(kib) + " KiB");
        SetupSandbox sb;
        TmpfsMount m(sb.TmpDir(), "size=" + std::to_string(kib) + "k,mode=0700");
        ASSERT_TRUE(m.Ok()) << m.Error();
        SetupOutcome r = RunSetup(sb, made.path);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 2) << r.exitCode << ": " << r.err;
        const bool engineRan = sb.HasRecord("argv1");
        std::string outcome;
        if (r.exitCode == 2) {
            ++refused;
            EXPECT_EQ(r.err.rfind(kErrorPrefix, 0), 0u) << r.err;
            // Whatever could not be written, the user learns why.
            EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
            EXPECT_FALSE(engineRan);
            outcome = "error, nothing run: " + r.err.substr(0, r.err.find('\n'));
        } else if (engineRan) {
            ++ran;
            // Never a partly written engine, and never one without the
            // files the archive holds for it.
            EXPECT_EQ(ReadFileBytes(sb.RecordDir() + "/work/inst32.exe"), engine);
            const std::string listing = sb.Record("listing");
            outcome = "engine ran";
            for (const char* name : {"readme.txt", "English.lng"}) {
                EXPECT_NE(listing.find(name), std::string::npos) << name << " is missing";
                if (listing.find(name) == std::string::npos) outcome += std::string(", without ") + name;
            }
        } else {
            outcome = "engine not extracted, nothing run";
        }
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << "files left in TMPDIR";
        rows << "| " << kib << " KiB | " << r.exitCode << " | " << outcome << " |\n";
    }
    EXPECT_GT(refused, 0) << "no size was too small to stage the archive";
    EXPECT_GT(ran, 0) << "no size was large enough to run the engine";

    // Read-only: root cannot write there either.
    SetupSandbox sb;
    TmpfsMount m(sb.TmpDir(), "size=64k", MS_RDONLY);
    ASSERT_TRUE(m.Ok()) << m.Error();
    SetupOutcome r = RunSetup(sb, made.path);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.rfind(kErrorPrefix, 0), 0u) << r.err;
    EXPECT_FALSE(sb.HasRecord("argv1"));
    rows << "| read-only | " << r.exitCode << " | " << r.err.substr(0, r.err.find('\n')) << " |\n";

    if (const char* report = std::getenv("SETUP32_FAULT_REPORT")) {
        std::ofstream out(report, std::ios::app);
        out << "### TMPDIR on a small tmpfs\n\nThe setup stages a 20 KiB archive; each file takes whole pages.\n\n"
            << "| tmpfs size | Exit status | Outcome |\n|---|---|---|\n"
            << rows.str() << "\n";
    }
}

// TMPDIR on a file system mounted noexec (a real tmpfs, where the machine
// lets us mount one): the work directory goes to the next place of the
// user's own where programs may run, and the user is told where and why;
// with none such, the run fails before anything is made, naming noexec and
// TMPDIR.
TEST_F(SetupFaults, NoexecTmpDirMovesTheWorkDirectory) {
    {
        SetupSandbox probe;
        TmpfsMount m(probe.TmpDir(), "size=64k", MS_NOEXEC);
        if (!m.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here (" << m.Error() << ")";
    }
    enum class Place { Unset, Good, Noexec, NotMine, Missing };
    struct Case {
        const char* name;
        Place runtimeDir;   // $XDG_RUNTIME_DIR
        Place cache;        // $HOME/.cache
        std::string lands;  // "run", "cache", or "" for a refusal
    };
    const Case cases[] = {
        {"runtime directory", Place::Good, Place::Good, "run"},
        {"no runtime directory: the cache", Place::Unset, Place::Good, "cache"},
        {"runtime directory noexec too: the cache", Place::Noexec, Place::Good, "cache"},
        {"runtime directory of another user: the cache", Place::NotMine, Place::Good, "cache"},
        {"nowhere", Place::Unset, Place::Missing, ""},
        {"nowhere, both noexec", Place::Noexec, Place::Noexec, ""},
    };
    ScratchDir dir;
    const Made made = MakeSetup(dir, StandardMembers(), RandomBytes(100, 3), true, "s");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetupSandbox sb;
        TmpfsMount tmp(sb.TmpDir(), "size=1m,mode=0700", MS_NOEXEC);
        ASSERT_TRUE(tmp.Ok()) << tmp.Error();
        const std::string run = sb.Path("run"), home = sb.Path("home"), cache = home + "/.cache";
        fs::create_directories(run);
        fs::create_directories(home);
        if (c.cache != Place::Missing) fs::create_directories(cache);
        std::vector<std::unique_ptr<TmpfsMount>> mounts;
        for (auto [place, where] : {std::pair{c.runtimeDir, run}, std::pair{c.cache, cache}}) {
            if (place == Place::Noexec) {
                mounts.push_back(std::make_unique<TmpfsMount>(where, "size=1m,mode=0700", MS_NOEXEC));
                ASSERT_TRUE(mounts.back()->Ok()) << mounts.back()->Error();
            }
            if (place == Place::NotMine) {
                ASSERT_EQ(::chown(where.c_str(), ::geteuid() + 1, ::getegid()), 0);
            }
        }
        EnvChanges env;
        env["XDG_RUNTIME_DIR"] = c.runtimeDir == Place::Unset ? std::nullopt : std::optional<std::string>(run);
        env["HOME"] = home;
        SetupOutcome r = RunSetup(sb, made.path, env);
        EXPECT_FALSE(r.timedOut);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        const std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(r.err, line + "\n") << "one line";
        EXPECT_EQ(line.rfind(kErrorPrefix, 0), 0u) << line;
        EXPECT_NE(line.find("noexec"), std::string::npos) << line;
        EXPECT_NE(line.find(sb.TmpDir()), std::string::npos) << line;
        if (c.lands.empty()) {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(line.find("TMPDIR"), std::string::npos) << line;
            EXPECT_FALSE(sb.HasRecord("argv1"));
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const std::string place = c.lands == "run" ? run : cache;
            const std::string work = fs::path(sb.Record("argv1")).parent_path().string();
            EXPECT_EQ(fs::path(work).parent_path().string(), place);
            EXPECT_TRUE(std::regex_match(fs::path(work).filename().string(), std::regex("setup32-[A-Za-z0-9]{6}")))
                << work;
            EXPECT_EQ(sb.Record("workmode"), "700\n");
            EXPECT_NE(line.find(work), std::string::npos) << "where the files went: " << line;
        }
        for (const std::string& place : {run, cache})
            if (fs::exists(place)) {
                EXPECT_TRUE(fs::is_empty(place)) << place << ": files left behind";
            }
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{}) << "files left in TMPDIR";
    }
}

// Another real user (uid 65534) who may write to TMPDIR, which has no
// sticky bit: the moment setup32's directory appears there, they rename it
// away, make one of the same name, and rename their own program over
// inst32.exe once it is written. The setup must not use such a directory:
// its files go to the user's own $HOME/.cache, and the attacker's program
// never runs.
constexpr uid_t kOtherUser = 65534;

// The attacker, forked and become the other user; ends when killed.
pid_t StartAttacker(const std::string& shared, const std::string& program) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(3);
    std::set<std::string> taken;
    for (;;) {
        if (DIR* d = ::opendir(shared.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name.rfind("setup32-", 0) != 0 || taken.count(name) != 0) continue;
                if (::rename((shared + "/" + name).c_str(), (shared + "/moved-" + name).c_str()) != 0) continue;
                ::mkdir((shared + "/" + name).c_str(), 0777);
                ::chmod((shared + "/" + name).c_str(), 0777);
                taken.insert(name);
            }
            ::closedir(d);
        }
        for (const std::string& name : taken) {
            const std::string engine = shared + "/" + name + "/inst32.exe";
            struct stat st;
            if (::stat(engine.c_str(), &st) != 0 || st.st_size == 0 || st.st_uid == kOtherUser) continue;
            const std::string mine = shared + "/" + name + "/.mine";
            const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
            if (fd < 0) continue;
            [[maybe_unused]] ssize_t n = ::write(fd, program.data(), program.size());
            ::close(fd);
            ::rename(mine.c_str(), engine.c_str());
        }
    }
}

TEST_F(SetupFaults, AnotherUserCannotSwapTheEngineInASharedTmpDir) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to become a second real user (uid 65534) for the attacker";
    ScratchDir dir;
    const Made made = MakeSetup(dir, StandardMembers(), RandomBytes(100, 3), true, "s");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        SetupSandbox sb("shared");
        fs::permissions(sb.Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(sb.TmpDir(), fs::perms::all);  // 0777: anyone may rename entries
        const std::string home = sb.Path("home"), cache = home + "/.cache", pwned = sb.Path("pwned");
        fs::create_directories(cache);
        const pid_t attacker = StartAttacker(sb.TmpDir(), "#!/bin/sh\nid -u > " + pwned + "\n");
        ASSERT_GT(attacker, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // watching before the setup starts
        const SetupOutcome r = RunSetup(sb, made.path, {{"HOME", home}, {"XDG_RUNTIME_DIR", std::nullopt}});
        ::kill(attacker, SIGKILL);
        int status = 0;
        ::waitpid(attacker, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the attacker could not become uid " << kOtherUser;
        EXPECT_FALSE(fs::exists(pwned)) << "the other user's program ran as uid " << ReadFileText(pwned);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const std::string work = fs::path(sb.Record("argv1")).parent_path().string();
        EXPECT_EQ(fs::path(work).parent_path().string(), cache) << "the shared TMPDIR was used";
        EXPECT_NE(r.err.find(sb.TmpDir() + " is not safe to use (it may be written by other users and has no "
                                           "sticky bit), so the setup's files go to " + work),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::is_empty(cache));
    }
}

// Which temporary directories are used, and why the others are not: one
// that others may change without the sticky bit (itself or a directory on
// the way to it), or that belongs to another user, gives way to the user's
// own $HOME/.cache, with one line saying why; with no such place the run
// is refused, naming the directory and the reason.
TEST_F(SetupFaults, SharedOrForeignTmpDirIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give directories to another user (uid 65534)";
    struct Case {
        const char* name;
        const char* tmpName;  // TMPDIR, beneath the sandbox
        std::function<void(const std::string& sandbox)> prepare;
        const char* reason;   // "" where TMPDIR is used
        bool cache;           // $HOME/.cache exists
    };
    auto mode = [](const std::string& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0) << p; };
    const Case cases[] = {
        {"sticky and open to all: used", "tmp", [&](const std::string& s) { mode(s + "/tmp", 01777); }, "", true},
        {"open to all, no sticky bit", "tmp", [&](const std::string& s) { mode(s + "/tmp", 0777); },
         "it may be written by other users and has no sticky bit", true},
        {"another user's", "tmp",
         [&](const std::string& s) { ASSERT_EQ(::chown((s + "/tmp").c_str(), kOtherUser, kOtherUser), 0); },
         "it belongs to another user", true},
        {"another group's to write", "tmp",
         [&](const std::string& s) {
             ASSERT_EQ(::chown((s + "/tmp").c_str(), 0, kOtherUser), 0);
             mode(s + "/tmp", 0770);
         },
         "it may be written by its group and has no sticky bit", true},
        {"open to all on the way", "open/tmp",
         [&](const std::string& s) {
             fs::create_directories(s + "/open/tmp");
             mode(s + "/open", 0777);
         },
         "/open on the way to it may be written by other users and has no sticky bit", true},
        {"open to all, nowhere else", "tmp", [&](const std::string& s) { mode(s + "/tmp", 0777); },
         "it may be written by other users and has no sticky bit", false},
    };
    ScratchDir dir;
    const Made made = MakeSetup(dir, StandardMembers(), RandomBytes(100, 3), true, "s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetupSandbox sb;
        c.prepare(sb.Root());
        const std::string tmp = sb.Path(c.tmpName), home = sb.Path("home"), cache = home + "/.cache";
        fs::create_directories(home);
        if (c.cache) fs::create_directories(cache);
        const SetupOutcome r =
            RunSetup(sb, made.path, {{"TMPDIR", tmp}, {"HOME", home}, {"XDG_RUNTIME_DIR", std::nullopt}});
        EXPECT_TRUE(fs::is_empty(tmp)) << "files left in TMPDIR";
        if (*c.reason == '\0') {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(fs::path(sb.Record("argv1")).parent_path().parent_path().string(), tmp);
            continue;
        }
        const std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(r.err, line + "\n") << "one line";
        const std::string reason = std::string(c.reason).rfind("/", 0) == 0 ? sb.Root() + c.reason : c.reason;
        EXPECT_NE(line.find("the temporary directory " + tmp + " is not safe to use (" + reason + ")"),
                  std::string::npos)
            << line;
        if (c.cache) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(fs::path(sb.Record("argv1")).parent_path().parent_path().string(), cache);
            EXPECT_TRUE(fs::is_empty(cache));
        } else {
            EXPECT_EQ(r.exitCode, 2) << r.err;
            EXPECT_NE(line.find("set TMPDIR to a directory only you may change"), std::string::npos) << line;
            EXPECT_FALSE(sb.HasRecord("argv1"));
        }
    }
}

// The run's directories in TMPDIR ("setup32-" and six letters or digits).
std::vector<std::string> RunDirectories(const std::string& tmp) {
    std::vector<std::string> dirs;
    for (const auto& e : fs::directory_iterator(tmp))
        if (std::regex_match(e.path().filename().string(), std::regex("setup32-[A-Za-z0-9]{6}")) &&
            !fs::is_symlink(e.path()) && fs::is_directory(e.path()))
            dirs.push_back(e.path().string());
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

bool WaitFor(const std::function<bool()>& condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Runs killed with SIGKILL leave their directory behind, while staging and
// while their engine runs. The next run of the same user removes those,
// and nothing else: not a live run's directory, not another user's, not a
// link, not a directory of another name or mode, not a plain file.
TEST_F(SetupFaults, LeftoversOfKilledRunsAreRemovedByTheNextRun) {
    SetupSandbox sb;
    const std::string tmp = sb.TmpDir(), hold = sb.RecordDir() + "/hold";
    // An engine that makes what the stock engine makes (payload/) and runs
    // until the test lets it go.
    const std::string engine =
        "#!/bin/sh\nw=$(dirname \"$0\")\nmkdir -p \"$w/payload/sub\" && echo x > \"$w/payload/sub/file\"\n"
        ": > \"$E2E_RECORD/running\"\nwhile [ -e \"$E2E_RECORD/hold\" ]; do sleep 0.02; done\n";
    const std::vector<TestMember> members = {
        StoredMember("<Temp>\\install.ini", Bytes("[Languages]\r\nEnglish=\r\n")),
        StoredMember("<Temp>\\inst32.exe", Bytes(engine)), StoredMember("<Temp>\\English.lng", Bytes("en"))};
    auto setupWith = [&](const std::vector<TestMember>& m, const std::string& name) {
        std::vector<uint8_t> bytes = ReadFileBytes(Setup32Path());
        const auto block = SetupBlock(BuildArchive(m), RandomBytes(100, 1));
        bytes.insert(bytes.end(), block.begin(), block.end());
        WriteExecutable(sb.Path(name), bytes);
        return sb.Path(name);
    };
    const std::string waiting = setupWith(members, "waiting.bin");
    std::vector<TestMember> bigMembers = members;  // staging takes a while
    bigMembers.insert(bigMembers.begin(), StoredMember("<Temp>\\big.bin", RandomBytes(48 << 20, 7)));
    const std::string big = setupWith(bigMembers, "big.bin");

    // 1. Killed while its engine runs.
    WriteFileBytes(hold, Bytes(""));
    std::string engineLeft;
    {
        SetupProcess run(sb, waiting);
        ASSERT_TRUE(WaitFor([&] { return sb.HasRecord("running"); })) << "the engine never ran";
        ::kill(run.Pid(), SIGKILL);
        run.Wait();
        fs::remove(hold);  // the engine, left running, ends
        fs::remove(sb.RecordDir() + "/running");
        ASSERT_EQ(RunDirectories(tmp).size(), 1u);
        engineLeft = RunDirectories(tmp)[0];
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(engineLeft)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        ASSERT_EQ(names.size(), 6u);
        EXPECT_EQ(names[0], "English.lng");
        EXPECT_TRUE(std::regex_match(names[1], std::regex("ZJW[0-9A-F]+\\.ini"))) << names[1];
        EXPECT_TRUE(std::regex_match(names[2], std::regex("ZJW[0-9A-F]+\\.tmp"))) << names[2];
        EXPECT_EQ((std::vector<std::string>(names.begin() + 3, names.end())),
                  (std::vector<std::string>{"inst32.exe", "install.ini", "payload"}));
    }
    // 2. Killed while staging: it removed the first run's leftovers.
    std::string stagingLeft;
    {
        SetupProcess run(sb, big);
        auto staging = [&] {
            for (const std::string& d : RunDirectories(tmp)) {
                if (d == engineLeft) continue;
                for (const auto& e : fs::directory_iterator(d))
                    if (e.path().filename().string().rfind("ZJW", 0) == 0) {
                        stagingLeft = d;
                        return true;
                    }
            }
            return false;
        };
        ASSERT_TRUE(WaitFor(staging)) << "staging never began";
        ::kill(run.Pid(), SIGKILL);
        run.Wait();
        EXPECT_FALSE(fs::exists(engineLeft)) << "the killed engine run's files are still there";
        ASSERT_TRUE(fs::exists(stagingLeft));
        EXPECT_FALSE(fs::exists(stagingLeft + "/inst32.exe")) << "killed after staging, not during it";
    }

    // What is not a dead run's directory of this user.
    const std::string outside = sb.Path("outside");
    fs::create_directories(outside);
    WriteFileBytes(outside + "/file", Bytes("keep"));
    std::vector<std::string> kept = {tmp + "/setup32-Link00", tmp + "/setup32-File00", tmp + "/setup32-Mode00",
                                     tmp + "/setup32-toolong", tmp + "/other"};
    fs::create_directory_symlink(outside, kept[0]);
    WriteFileBytes(kept[1], Bytes("a file"));
    fs::create_directory(kept[2]);
    fs::permissions(kept[2], fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    for (size_t i = 3; i < kept.size(); ++i) {
        fs::create_directory(kept[i]);
        fs::permissions(kept[i], fs::perms::owner_all);
    }
    if (::geteuid() == 0) {  // another user's: only root can make one here
        kept.push_back(tmp + "/setup32-Other0");
        fs::create_directory(kept.back());
        fs::permissions(kept.back(), fs::perms::owner_all);
        ASSERT_EQ(::chown(kept.back().c_str(), kOtherUser, kOtherUser), 0);
    }
    for (size_t i = 2; i < kept.size(); ++i)
        if (fs::is_directory(kept[i]) && !fs::is_symlink(kept[i])) WriteFileBytes(kept[i] + "/file", Bytes("keep"));

    // 3. A live run beside the next one; it removed the second's leftovers.
    WriteFileBytes(hold, Bytes(""));
    SetupProcess live(sb, waiting);
    ASSERT_TRUE(WaitFor([&] { return sb.HasRecord("running"); })) << "the engine never ran";
    EXPECT_FALSE(fs::exists(stagingLeft)) << "the killed staging run's files are still there";
    auto runs = [&] {
        std::vector<std::string> dirs;
        for (const std::string& d : RunDirectories(tmp))
            if (std::find(kept.begin(), kept.end(), d) == kept.end()) dirs.push_back(d);
        return dirs;
    };
    ASSERT_EQ(runs().size(), 1u);
    const std::string liveDir = runs()[0];

    // 4. A whole run beside it.
    const SetupOutcome r = RunSetup(sb, setupWith({StoredMember("<Temp>\\inst32.exe", Bytes("#!/bin/sh\n"))}, "quick.bin"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(runs(), std::vector<std::string>{liveDir}) << "the live run's directory went";
    EXPECT_TRUE(fs::exists(liveDir + "/inst32.exe"));
    EXPECT_TRUE(fs::exists(liveDir + "/payload/sub/file"));
    EXPECT_EQ(ReadFileText(outside + "/file"), "keep");
    EXPECT_TRUE(fs::is_symlink(kept[0]));
    EXPECT_EQ(ReadFileText(kept[1]), "a file");
    for (size_t i = 2; i < kept.size(); ++i) EXPECT_EQ(ReadFileText(kept[i] + "/file"), "keep") << kept[i];

    fs::remove(hold);
    const SetupOutcome ended = live.Wait();
    EXPECT_EQ(ended.exitCode, 0) << ended.err;
    EXPECT_EQ(runs(), std::vector<std::string>{});
}

// Lengths that lie and names that try to leave the work directory.
TEST_F(SetupFaults, LyingLengthsAndHostileNames) {
    // A huge PayloadLength, sealed or not: the block is not whole.
    {
        ScratchDir dir;
        const Made made = MakeSetup(dir, StandardMembers(), RandomBytes(100, 3), true, "s");
        for (uint8_t high : {0x7F, 0xFF}) {
            Bytes_t b = made.bytes;
            b[static_cast<size_t>(made.markerOffset + 12)] = high;
            SetupSandbox sb;
            WriteExecutable(sb.Path("setup.bin"), b);
            SetupOutcome r = RunSetup(sb, sb.Path("setup.bin"));
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(r.err, kCorruptLine);
            EXPECT_FALSE(sb.HasRecord("argv1"));
            EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{});
            ExpectInfoFails(sb.Path("setup.bin"), "PayloadLength's high byte " + std::to_string(high));
        }
    }
    // Members whose names climb out of the work directory or are absolute:
    // none is ever asked for, so nothing lands outside it.
    {
        SetupSandbox sb;
        auto archive = BuildArchive({StoredMember("<Temp>\\install.ini", Bytes("[Languages]\r\n..\\..\\evil=x\r\n/abs=y\r\n")),
                                     StoredMember("<Temp>\\inst32.exe", Bytes(RecordingEngine())),
                                     StoredMember("<Temp>\\..\\..\\evil.lng", Bytes("evil")),
                                     StoredMember("/abs.lng", Bytes("evil")),
                                     StoredMember("<Temp>\\/abs.lng", Bytes("evil"))});
        std::vector<uint8_t> bytes = ReadFileBytes(Setup32Path());
        auto block = SetupBlock(archive, RandomBytes(100, 1));
        bytes.insert(bytes.end(), block.begin(), block.end());
        WriteExecutable(sb.Path("setup.bin"), bytes);
        // A user's file where the climbing name points: neither overwritten
        // nor deleted by the clean-up.
        WriteFileBytes(sb.Path("evil.lng"), Bytes("the user's own file"));
        SetupOutcome r = RunSetup(sb, sb.Path("setup.bin"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        ASSERT_TRUE(fs::exists(sb.Path("evil.lng")));
        EXPECT_EQ(ReadFileText(sb.Path("evil.lng")), "the user's own file");
        fs::remove(sb.Path("evil.lng"));
        EXPECT_FALSE(fs::exists("/abs.lng"));
        for (const auto& e : fs::recursive_directory_iterator(sb.Root()))
            EXPECT_EQ(e.path().filename().string().find("evil"), std::string::npos) << e.path();
        EXPECT_EQ(sb.TmpDirEntries(), std::vector<std::string>{});
    }
}

}  // namespace
