#include "tests/support/setup_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Every command that could end the session or stop the machine; each stand-in
// only notes its name and arguments.
const char* const kStandIns[] = {"loginctl", "systemctl", "shutdown", "reboot", "poweroff", "halt"};
// The programs a setup without a terminal shows and logs a failure with;
// each notes its arguments, one "[...]" each, in desktop-calls.
const char* const kDesktopStandIns[] = {"zenity", "kdialog", "xmessage", "logger"};

}  // namespace

std::string Setup32Path() { return BinPath("setup32"); }

bool Setup32Built() { return ::access(Setup32Path().c_str(), X_OK) == 0; }

// The mode is set by chmod after writing, so the runner's umask cannot take the execute bits away.
void WriteExecutable(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(path, bytes);
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed: " + path);
}

SetupSandbox::SetupSandbox(const std::string& tmpName) {
    tmp_ = dir_ / tmpName;
    record_ = dir_ / "record";
    standIns_ = dir_ / "stand-ins";
    cwd_ = dir_ / "cwd";
    for (const auto* d : {&tmp_, &record_, &standIns_, &cwd_}) fs::create_directory(*d);
    for (const char* name : kStandIns) {
        // Calls are appended, one line each, so several calls in a run all stay on record: "reboot
        // -f" adds the line "reboot -f".
        WriteExecutable(standIns_ + "/" + name,
                        Bytes("#!/bin/sh\n"
                              "# stand-in: records the call, does nothing else; late, so that a\n"
                              "# caller that does not wait for it is caught\n"
                              "sleep 0.2\n"
                              "echo \"" + std::string(name) + " $*\" >> " + ShellQuote(record_ + "/session-calls") +
                              "\n"));
    }
    for (const char* name : kDesktopStandIns) {
        // "$@" keeps each argument whole, so the call logger -t x "a b" is noted as: logger [-t]
        // [x] [a b].
        WriteExecutable(standIns_ + "/" + name,
                        Bytes("#!/bin/sh\n"
                              "{ printf '%s' " + std::string(name) + "; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } >> " +
                              ShellQuote(record_ + "/desktop-calls") + "\n"));
    }
}

bool SetupSandbox::HasRecord(const std::string& name) const { return fs::exists(record_ + "/" + name); }

// A missing record and an empty one both give an empty string; HasRecord tells them apart.
std::string SetupSandbox::Record(const std::string& name) const {
    return HasRecord(name) ? ReadFileText(record_ + "/" + name) : std::string();
}

std::vector<std::string> SetupSandbox::TmpDirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

SetupProcess::SetupProcess(const SetupSandbox& sandbox, const std::string& setupPath, const EnvChanges& env,
                           const RunLimits& limits)
    : sandbox_(sandbox) {
    // The stand-ins must be in place before anything can look up the real commands.
    for (const char* name : kStandIns) {
        std::string standIn = sandbox.StandInDir() + "/" + name;
        if (::access(standIn.c_str(), X_OK) != 0) throw std::logic_error("stand-in missing: " + standIn);
    }
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // Split at the first '=' only, since a value may hold more of them: "A=b=c" gives A the
        // value "b=c".
        auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    vars.erase("XDG_SESSION_ID");  // a test that wants one sets it
    // No display: a failing run shows no dialog unless a test asks for one.
    vars.erase("DISPLAY");
    vars.erase("WAYLAND_DISPLAY");
    for (const auto& [name, value] : env) {
        // An entry without a value removes the inherited variable, which differs from setting it
        // to an empty string.
        if (value) vars[name] = *value;
        else vars.erase(name);
    }
    // Set last, so that no change above can move the stand-ins off the front.
    vars["PATH"] = sandbox.StandInDir() + ":/usr/bin:/bin";
    // Tests for the key, not a value: a test that asks for TMPDIR to be removed gets a run without
    // it, not the default.
    if (env.count("TMPDIR") == 0) vars["TMPDIR"] = sandbox.TmpDir();
    vars["E2E_RECORD"] = sandbox.RecordDir();

    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // envp points into the strings of entries, so entries must be complete before this loop;
    // growing it later could move them.
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    outPath_ = sandbox.Path("stdout");
    errPath_ = sandbox.Path("stderr");
    // When stderr goes to a caller's descriptor this file is not created, and one left by an
    // earlier run in the sandbox would be taken by Wait for this run's output.
    fs::remove(errPath_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (limits.stderrFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, limits.stderrFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, sandbox.WorkingDir().c_str());
    // Signals the test runner may ignore or block must reach setup32 as usual.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigemptyset(&all);
    // An ignored signal stays ignored across exec, so these are put back to default. SIGXFSZ is
    // left out because the file size limit below relies on the child inheriting it as ignored.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) sigaddset(&all, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv{const_cast<char*>(setupPath.c_str())};
    for (const std::string& a : limits.arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // posix_spawn has no resource limits of its own: the child inherits this
    // process's for the moment of the spawn, and an ignored SIGXFSZ.
    rlimit savedLimit{};
    struct sigaction savedXfsz {};
    // A negative fileSize means no limit. With SIGXFSZ ignored, a write beyond the limit fails
    // with EFBIG instead of killing the child.
    if (limits.fileSize >= 0) {
        ::getrlimit(RLIMIT_FSIZE, &savedLimit);
        rlimit limit = savedLimit;
        // Only the soft limit is lowered; an unprivileged process could not raise the hard limit
        // again afterwards.
        limit.rlim_cur = static_cast<rlim_t>(limits.fileSize);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &savedXfsz);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    int rc = posix_spawn(&pid_, setupPath.c_str(), &actions, &attr, argv.data(), envp.data());
    if (limits.fileSize >= 0) {
        ::setrlimit(RLIMIT_FSIZE, &savedLimit);
        ::sigaction(SIGXFSZ, &savedXfsz, nullptr);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns its error number rather than setting errno. The check comes last so that
    // the limits are restored and the spawn objects freed on failure too.
    if (rc != 0) throw std::runtime_error("cannot start " + setupPath + ": " + std::strerror(rc));
}

SetupProcess::~SetupProcess() {
    // Wait sets pid_ to -1 once the child is collected. The guard matters, as kill with -1 would
    // signal every process it may reach.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
}

// Polls every 5 ms until the child ends or the deadline passes, then kills and collects it. Meant
// to be called once per process, since it gives up pid_.
SetupOutcome SetupProcess::Wait(int timeoutSeconds) {
    SetupOutcome r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The child is collected and its number may be reused, so the destructor must not signal it.
    pid_ = -1;
    r.exited = WIFEXITED(status);
    // A child killed by SIGKILL at the deadline gives exited false, exitCode -1 and signal 9.
    r.exitCode = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    r.out = ReadFileText(outPath_);
    r.err = fs::exists(errPath_) ? ReadFileText(errPath_) : std::string();
    return r;
}

SetupOutcome RunSetup(const SetupSandbox& sandbox, const std::string& setupPath, const EnvChanges& env,
                      const RunLimits& limits) {
    // If Wait throws, the destructor of process still kills and collects the child.
    SetupProcess process(sandbox, setupPath, env, limits);
    return process.Wait();
}

// The extra shell text runs after the recording, so it can change the work directory without
// altering the records, and an exit in it overrides exitCode. The work copy is made only if mkdir
// succeeds, so a second run leaves the first copy alone.
std::string RecordingEngine(const std::string& extra, int exitCode) {
    return "#!/bin/sh\n"
           "r=\"$E2E_RECORD\"\n"
           "w=$(dirname \"$0\")\n"
           "echo $# > \"$r/argc\"\n"
           "printf '%s' \"$0\" > \"$r/argv0\"\n"
           "printf '%s' \"$1\" > \"$r/argv1\"\n"
           "pwd -P > \"$r/cwd\"\n"
           "echo \"engine output\"\n"
           "cp \"$1\" \"$r/handoff\"\n"
           "ls -A \"$w\" | LC_ALL=C sort > \"$r/listing\"\n"
           "stat -c %a \"$w\" > \"$r/workmode\"\n"
           "mkdir \"$r/work\" && cp -R \"$w/.\" \"$r/work/\"\n" +
           extra + "\nexit " + std::to_string(exitCode) + "\n";
}

std::vector<uint8_t> SetupBlock(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& payload) {
    return SetupBlock(archive, payload, static_cast<int32_t>(archive.size()), static_cast<int32_t>(payload.size()));
}

// The lengths are written as given, not checked against the data, so a test can declare lengths
// that do not match. The archive starts at offset 13: 5 marker bytes and two 4-byte lengths.
std::vector<uint8_t> SetupBlock(const std::vector<uint8_t>& archive, const std::vector<uint8_t>& payload,
                                int32_t archiveLength, int32_t payloadLength) {
    std::vector<uint8_t> block{'V', 'l', 'T', '_', '!'};
    // Lengths go out lowest byte first: 300 becomes 2C 01 00 00, and -1 becomes FF FF FF FF.
    for (int32_t v : {archiveLength, payloadLength})
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    block.insert(block.end(), archive.begin(), archive.end());
    block.insert(block.end(), payload.begin(), payload.end());
    return block;
}

}  // namespace testing_support
