// The Linux layer under the bootstrapper: temporary names and the private
// directory, and a few runs of the real build/bin/setup32. Every run puts
// stand-in loginctl and systemctl scripts first on PATH: no test may end a
// real session or reboot the machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "app/setup_messages.h"
#include "platform/filesys.h"
#include "platform/stream.h"
#include "platform/posix/child_process.h"
#include "platform/posix/services.h"
#include "platform/posix/stop_signals.h"
#include "tests/support/test_support.h"

using namespace testing_support;
namespace fs = std::filesystem;

TEST(PosixTempFiles, PrivateDirectoryAndExclusiveUniqueNames) {
    ScratchDir dir;
    platform::posix::TPosixTempFiles temp;
    // MakePrivateDirectory takes and returns paths in the core form, so the test converts with
    // CorePath on the way in and with NativePath before it hands the result to stat or
    // std::filesystem.
    const std::string priv = temp.MakePrivateDirectory(platform::CorePath(dir.Path()));
    const std::string native = platform::NativePath(priv);
    struct stat st;
    ASSERT_EQ(::stat(native.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. What is left must give the
    // owner full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(native).filename().string().rfind("setup32-", 0), 0u);
    EXPECT_NE(temp.MakePrivateDirectory(platform::CorePath(dir.Path())), priv);

    std::set<std::string> names;
    for (int i = 0; i < 200; ++i) {
        std::string name = fs::path(platform::NativePath(temp.UniqueFileName(priv, "ZJW"))).filename().string();
        ASSERT_TRUE(names.insert(name).second) << name;  // never an existing file again
        ASSERT_EQ(name.rfind("ZJW", 0), 0u);
        ASSERT_EQ(name.substr(name.size() - 4), ".tmp");
        // The search starts behind the three prefix letters and must stop exactly at the dot of
        // the extension, so whatever lies between is an upper-case hex digit. In ZJW1A.tmp the
        // size is 9 and the first other character is at 5, which is 9 - 4.
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF", 3), name.size() - 4) << name;
        // UniqueFileName has to create the file, not just choose a name: file_size throws when
        // nothing is there.
        EXPECT_EQ(fs::file_size(native + "/" + name), 0u);
    }
    // Links planted in the directory are removed with it, never followed:
    // the file and the directory they point to keep their contents.
    WriteFileBytes(dir / "outside", Bytes("keep"));
    fs::create_directory(dir / "outside-dir");
    WriteFileBytes(dir / "outside-dir/file", Bytes("keep"));
    fs::create_symlink(dir / "outside", native + "/link");
    fs::create_directory(native + "/sub");
    // This link sits one level down and leads to a directory, so the recursive part of the removal
    // meets it too. Following it would delete outside-dir/file.
    fs::create_directory_symlink(dir / "outside-dir", native + "/sub/dirlink");
    temp.RemoveDirectoryTree(priv);
    EXPECT_FALSE(fs::exists(native));
    EXPECT_EQ(ReadFileText(dir / "outside"), "keep");
    EXPECT_EQ(ReadFileText(dir / "outside-dir/file"), "keep");

    // The trailing slashes must be stripped. setenv changes the whole test process, so the
    // variable is removed again below, which also sets up the fallback to /tmp.
    setenv("TMPDIR", "/some/dir//", 1);
    EXPECT_EQ(temp.TempDirectory(), platform::CorePath("/some/dir"));
    unsetenv("TMPDIR");
    EXPECT_EQ(temp.TempDirectory(), platform::CorePath("/tmp"));
}

// The run's directory is used through its handle: once it is made, renaming
// it away and putting another directory of the same name in its place
// changes nothing the run writes, reads or starts. A link in it is never
// followed. A program is run from the file written; a script, which its
// interpreter must open by name, is refused when its name no longer leads
// to the file written.
TEST(PosixTempFiles, TheRunsDirectoryIsUsedThroughItsHandle) {
    ScratchDir dir;
    std::vector<std::string> notices;
    platform::posix::TPosixTempFiles temp;
    platform::posix::TPosixProcessStarter starter([&](const std::string& line) { notices.push_back(line); });
    const std::string priv = temp.MakePrivateDirectory(platform::CorePath(dir.Path()));
    const std::string native = platform::NativePath(priv), moved = native + "-moved";
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        TFileStream f(priv + "\\" + name, TFileMode::fmCreate);
        f.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    };
    WriteFileBytes(dir / "outside", Bytes("keep"));
    fs::create_symlink(dir / "outside", native + "/link");
    EXPECT_THROW(write("link", Bytes("x")), EFCreateError);
    EXPECT_EQ(ReadFileText(dir / "outside"), "keep");

    // A program (an ELF shell) and a script, then the swap.
    write("program", ReadFileBytes("/bin/sh"));
    write("script", Bytes("#!/bin/sh\necho script > " + dir / "ran" + "\n"));
    WriteFileBytes(dir / "ours.sh", Bytes("echo ours > " + dir / "ran" + "\n"));
    fs::rename(native, moved);
    fs::create_directory(native);
    for (const char* name : {"program", "script"}) {
        WriteFileBytes(native + "/" + name, Bytes("#!/bin/sh\necho swapped > " + dir / "ran" + "\n"));
        fs::permissions(native + "/" + name, fs::perms::owner_all);
    }
    write("after", Bytes("x"));
    EXPECT_TRUE(fs::exists(moved + "/after"));
    EXPECT_FALSE(fs::exists(native + "/after"));
    EXPECT_TRUE(platform::FileExists(priv + "\\program"));
    EXPECT_FALSE(platform::FileExists(priv + "\\ours.sh"));

    platform::TStartRequest request;
    request.File = priv + "\\program";
    request.Parameters = dir / "ours.sh";
    auto process = starter.Start(request);
    ASSERT_NE(process, nullptr) << (notices.empty() ? "" : notices[0]);
    ASSERT_EQ(process->Wait(10000), platform::TProcess::TWaitResult::Ended);
    EXPECT_EQ(ReadFileText(dir / "ran"), "ours\n") << "the program written is what ran";

    fs::remove(dir / "ran");
    request.File = priv + "\\script";
    EXPECT_EQ(starter.Start(request), nullptr);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "Cannot run " + native + "/script: " + std::strerror(ENOENT));
    EXPECT_FALSE(fs::exists(dir / "ran")) << "the swapped script ran";

    temp.RemoveDirectoryTree(priv);
    EXPECT_TRUE(fs::is_empty(moved)) << "the run's own directory is emptied, wherever it went";
    EXPECT_TRUE(fs::exists(native + "/program")) << "the directory put in its place is not the run's";
}

// The one runner of child programs: a stop that arrives while the child is
// being started is passed on once its pid is known, never lost; a child
// that cannot be started says which step failed and why.
TEST(PosixChildRunner, StopsAreNotLostAroundTheStartAndFailuresSayWhy) {
    using platform::posix::TChildProgram;
    using platform::posix::TChildStep;
    // In a child of the test: the stop handlers and signals stay out of the
    // test program.
    pid_t tester = ::fork();
    ASSERT_GE(tester, 0);
    if (tester == 0) {
        platform::posix::InstallStopHandlers();
        ::kill(::getpid(), SIGTERM);  // before the start: recorded, passed on once the pid is known
        TChildProgram sleeper;
        sleeper.Path = "/bin/sleep";
        sleeper.Arguments = {"sleep", "30"};
        const auto start = platform::posix::StartChild(sleeper);
        int status = 0;
        if (start.Pid < 0 || !platform::posix::WaitForChild(start.Pid, status)) ::_exit(1);
        ::_exit(platform::posix::ExitCodeOf(status) == 128 + SIGTERM ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(tester, &status, 0), tester);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stop did not reach the child: " << status;

    struct Case {
        const char* what;
        std::string path, directory;
        TChildStep step;
        int error;
    } cases[] = {
        {"missing program", "/nonexistent/program", "", TChildStep::Run, ENOENT},
        {"missing directory", "/bin/true", "/nonexistent/dir", TChildStep::ChangeDirectory, ENOENT},
    };
    for (const Case& c : cases) {
        TChildProgram program;
        program.Path = c.path;
        program.Arguments = {c.path};
        program.Directory = c.directory;
        const auto start = platform::posix::StartChild(program);
        EXPECT_EQ(start.Pid, -1) << c.what;
        EXPECT_EQ(start.Step, c.step) << c.what;
        EXPECT_EQ(start.Error, c.error) << c.what;
    }
    TChildProgram ok;
    ok.Path = "/bin/sh";
    ok.Arguments = {"sh", "-c", "kill -KILL $$"};
    const auto start = platform::posix::StartChild(ok);
    ASSERT_GT(start.Pid, 0);
    ASSERT_TRUE(platform::posix::WaitForChild(start.Pid, status));
    EXPECT_EQ(platform::posix::ExitCodeOf(status), 128 + SIGKILL);
    platform::posix::SetRunningChild(0);
}

namespace {

// How setup32 begins a line that reports an error.
const std::string kErrorPrefix = std::string(setup::kApplicationTitle) + ": ";

// Builds a setup file with the real tools and runs it as a separate process. A test calls Make
// first, runs the result under Env, and then checks the exit code, SessionLog and that tmp is
// empty again.
class RealSetup : public ::testing::Test {
public:
    // Must stay ahead of the strings below: members are initialised in declaration order, and
    // those paths are built from it.
    ScratchDir dir;
    std::string tmp = dir / "tmp";
    std::string bin = dir / "bin";
    std::string files = dir / "files";
    std::string setup = dir / "setup";

    void SetUp() override {
        fs::create_directories(tmp);
        fs::create_directories(bin);
        fs::create_directories(files);
        for (const char* tool : {"loginctl", "systemctl"}) {
            // Called with "terminate-session c42", the loginctl script appends "loginctl
            // terminate-session c42" to session.log. The log lies outside tmp, so it does not
            // disturb the checks that tmp is empty.
            WriteFileBytes(bin + "/" + tool,
                           Bytes(std::string("#!/bin/sh\necho \"") + tool + " $*\" >> \"" + dir.Path() + "/session.log\"\n"));
            // Without the execute bit a PATH search would pass over the script and go on to the
            // real tool in /usr/bin.
            fs::permissions(bin + "/" + tool, fs::perms::owner_all);
        }
    }

    void Make(const std::string& engine, const std::string& script) {
        WriteFileBytes(files + "/inst32.exe", Bytes(engine));
        WriteFileBytes(files + "/install.ini", Bytes(script));
        WriteFileBytes(files + "/English.lng", Bytes("en"));
        CommandResult pack = RunCommand(ShellQuote(BinPath("quarry")) + " pack --prefix '<Temp>\\' -C " +
                                        ShellQuote(files) + " " + ShellQuote(dir / "a.arc") +
                                        " install.ini inst32.exe English.lng");
        ASSERT_EQ(pack.exitCode, 0) << pack.err;
        WriteFileBytes(dir / "payload", Bytes("PAYLOAD"));
        CommandResult make = RunCommand(ShellQuote(BinPath("quarry")) + " make-setup --force --stub " +
                                        ShellQuote(BinPath("setup32")) + " --archive " + ShellQuote(dir / "a.arc") +
                                        " --payload " + ShellQuote(dir / "payload") + " -o " + ShellQuote(setup));
        ASSERT_EQ(make.exitCode, 0) << make.err;
    }

    // The environment of every run: stand-ins first on PATH, a fresh TMPDIR.
    std::string Env() const {
        // The fixed session id c42 turns up in the logged loginctl call. The trailing blank lets a
        // test append the command directly.
        return "env PATH=" + ShellQuote(bin) + ":/usr/bin:/bin TMPDIR=" + ShellQuote(tmp) +
               " XDG_SESSION_ID=c42 ";
    }
    std::string SessionLog() const {
        return fs::exists(dir / "session.log") ? ReadFileText(dir / "session.log") : "";
    }
};

// The engine runs from the private directory, so two levels up from its own path is the scratch
// directory: tmp/setup32-x/../../record is the file record beside tmp. Written there, it survives
// the clean-up.
const char kRecordingEngine[] =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "{ echo \"arg=$1 argc=$#\"; cat \"$1\"; ls \"$d\"; } > \"$d/../../record\"\n"
    "exit 5\n";

}  // namespace

TEST_F(RealSetup, RunsTheEngineAndLeavesNothing) {
    // English has an empty value, yet its file is expected in the listing below: the key alone
    // asks for it.
    Make(kRecordingEngine, "[Languages]\r\nEnglish=\r\n[General Settings]\r\nRestart Windows=1\r\n");
    CommandResult r = RunCommand(Env() + ShellQuote(setup) + " < /dev/null");
    EXPECT_EQ(r.exitCode, 5) << r.err;  // what the engine returned
    EXPECT_EQ(r.err, "");                // stderr is no terminal: nothing drawn
    std::string record = ReadFileText(dir / "record");
    EXPECT_NE(record.find("argc=1"), std::string::npos) << record;
    EXPECT_NE(record.find("[Params]\r\nStart="), std::string::npos) << record;
    // Size is the length of the seven bytes of PAYLOAD that Make wrote, and Source is the setup
    // file itself, where the engine finds them.
    EXPECT_NE(record.find("Size=7\r\nSource=" + setup + "\r\n"), std::string::npos) << record;
    for (const char* f : {"English.lng", "inst32.exe", "install.ini"})
        EXPECT_NE(record.find(f), std::string::npos) << f << "\n" << record;
    EXPECT_EQ(SessionLog(), "loginctl terminate-session c42\n");
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(RealSetup, CorruptFileAndEngineThatCannotStart) {
    Make("no interpreter line: exec fails\n", "[General Settings]\r\nRestart Windows=2\r\n");
    CommandResult r = RunCommand(Env() + ShellQuote(setup));
    EXPECT_EQ(r.exitCode, 126);
    EXPECT_NE(r.err.find(kErrorPrefix + "Cannot run " + tmp + "/setup32-"), std::string::npos) << r.err;
    EXPECT_EQ(SessionLog(), "") << "the engine never ran: the session stays";
    EXPECT_TRUE(fs::is_empty(tmp));

    auto whole = ReadFileBytes(setup);
    WriteFileBytes(dir / "cut", std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    fs::permissions(dir / "cut", fs::perms::owner_all);
    CommandResult cut = RunCommand(Env() + ShellQuote(dir / "cut"));
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err, std::string(setup::kCorruptFileCaption) + ": " + setup::kCorruptFileText + "\n");
    EXPECT_TRUE(fs::is_empty(tmp));

    // The bare stub has no block at all.
    CommandResult bare = RunCommand(Env() + ShellQuote(BinPath("setup32")));
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_TRUE(fs::is_empty(tmp));

    CommandResult noTmp = RunCommand("env PATH=" + ShellQuote(bin) + ":/usr/bin:/bin TMPDIR=" +
                                     ShellQuote(dir / "none") + " " + ShellQuote(setup));
    EXPECT_EQ(noTmp.exitCode, 2);
    EXPECT_EQ(noTmp.err.rfind(kErrorPrefix, 0), 0u) << noTmp.err;
}

TEST_F(RealSetup, StopSignalReachesTheEngineAndEverythingIsRemoved) {
    const std::string started = dir / "started";
    // The trap is set before the started file appears, so the signal cannot arrive too early. The
    // sleep runs in the background because a shell delays a trap until its foreground command
    // ends, while wait is interrupted at once.
    Make("#!/bin/sh\ntrap 'echo got TERM >> \"" + dir.Path() + "/engine.log\"; exit 9' TERM\n: > " +
             ShellQuote(started) + "\nsleep 30 & wait\n",
         "[General Settings]\r\nRestart Windows=1\r\n");
    // The child becomes the setup itself, so pid is the process to signal, with no shell between.
    // If execl fails, _exit leaves without running the test program's own exit handlers.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string path = bin + ":/usr/bin:/bin";
        ::setenv("PATH", path.c_str(), 1);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::execl(setup.c_str(), setup.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Polls for up to 1000 times 10 ms, about ten seconds, before the test gives up.
    for (int i = 0; i < 1000 && !fs::exists(started); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(started));
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The setup must end by the signal itself, not with an exit code, so its parent can see that
    // it was stopped. The engine's exit 9 does not show.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ReadFileText(dir / "engine.log"), "got TERM\n");
    // The script asks for a log-off with Restart Windows=1, but a stopped run must not act on it.
    EXPECT_EQ(SessionLog(), "");
    EXPECT_TRUE(fs::is_empty(tmp));
}
