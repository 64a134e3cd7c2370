// A recording fake of the bootstrapper's platform seam: every call is
// logged in order, files are real (under a scratch temporary directory), and
// a test can hook any call to look at the files or to raise an error there.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/filesys.h"
#include "platform/host.h"
#include "platform/posix/services.h"

namespace testing_support {

// Declared ahead because FakeForm holds a reference to the host. The form's methods that call into
// the host are defined at the end, once FakeHost is a complete type.
class FakeHost;

class FakeForm : public platform::TFormWindow {
public:
    FakeForm(FakeHost& host, platform::IMessageHandler& handler, const platform::TFormResource& r)
        : platform::TFormWindow(r.ProgressMax, r.ProgressPosition), host_(host), handler_(handler) {}
    void Show() override;
    void Hide() override;
    bool Visible() const override { return visible_; }
    void Close() override;
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // Notes each request as it was made.
    void BarChanged(bool range, int32_t requested) override;

    FakeHost& host_;
    platform::IMessageHandler& handler_;
    bool visible_ = false;
    bool closed_ = false;
};

// How the stand-in engine behaves once started.
struct FakeEngine {
    int timeoutsBeforeEnd = 0;         // waits that time out before it ends
    int32_t exitCode = 0;
    bool exitCodeFails = false;
    // Called inside Start, before the process object exists, so its changes to the files are there
    // by the first Wait. Left empty, the engine touches nothing.
    std::function<void(const platform::TStartRequest&)> run;  // what it does to the files
};

// One object plays all five platform roles, so calls made through different interfaces land in one
// list in their true order.
class FakeHost : public platform::TApplication,
                 public platform::TTempFiles,
                 public platform::TProfileWriter,
                 public platform::TProcessStarter,
                 public platform::TSessionControl {
public:
    explicit FakeHost(std::string tempDir, std::string exePath)
        : tempDir_(platform::CorePath(std::move(tempDir))), exePath_(platform::CorePath(std::move(exePath))) {}

    platform::THost Host() { return platform::THost{*this, *this, *this, *this, *this}; }

    std::vector<std::string> calls;
    // Called after each call is logged, with the log entry; may throw.
    std::function<void(const std::string&)> hook;
    FakeEngine engine;
    int failWriteAt = 0;  // the n-th profile write (1-based) fails
    std::vector<std::string> handled;  // messages the default error handler got
    bool terminated = false;
    int32_t exitCode = 0;  // as SetExitCode left it

    // The entry is stored before the hook runs, so a call the hook stops by throwing is still on
    // record. MakePrivateDirectory, for one, logs before it acts, so a hook throwing there leaves
    // no directory behind.
    void Log(const std::string& entry) {
        calls.push_back(entry);
        if (hook) hook(entry);
    }
    // Calls whose entry starts with prefix.
    int Count(const std::string& prefix) const {
        int n = 0;
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }

    // --- application
    void SetTitle(const std::string& title) override {
        title_ = title;
        Log("SetTitle " + title);
    }
    const std::string& Title() const override { return title_; }
    std::unique_ptr<platform::TFormWindow> CreateForm(const platform::TFormResource& r,
                                                      platform::IMessageHandler& handler) override {
        Log("CreateForm " + r.Caption);
        auto form = std::make_unique<FakeForm>(*this, handler, r);
        // The first form created becomes the main one. The pointer does not own it: the caller
        // holds the form and must keep it alive while Run uses it.
        if (main_ == nullptr) main_ = form.get();
        return form;
    }
    // Dispatches queued messages until Terminate is called, the main form closes or the queue runs
    // dry; it returns on an empty queue instead of waiting for more.
    int Run() override {
        Log("Run");
        if (main_ != nullptr) main_->Show();
        while (!terminated && main_ != nullptr && !main_->closed_ && !queue_.empty()) DispatchOne();
        // A handled exception outranks Terminate, and both outrank the set status: with exitCode
        // 5, a terminated run returns 1, and 2 if an error was handled too.
        return !handled.empty() ? 2 : terminated ? 1 : exitCode;
    }
    // Not logged: the status shows in what Run returns.
    void SetExitCode(int32_t code) override { exitCode = code; }
    void ProcessMessages() override {
        Log("ProcessMessages");
        // The count is taken once, so messages posted by handlers during this pass wait for the
        // next: with two queued and the first posting another, two run and one stays. The empty
        // check covers a handler that calls ProcessMessages itself and drains the queue.
        for (size_t n = queue_.size(); n > 0 && !queue_.empty(); --n) DispatchOne();
    }
    void Terminate() override {
        terminated = true;
        Log("Terminate");
    }
    std::string ExeName() const override { return exePath_; }
    void HandleException(const std::exception& error) noexcept override {
        handled.push_back(error.what());
        // Appended directly instead of through Log: the method is noexcept, and a throwing hook
        // would end the test program. RemoveDirectoryTree does the same.
        calls.push_back(std::string("HandleException ") + error.what());
    }
    void MessageBox(platform::TFormWindow*, const std::string& text, const std::string& caption,
                    uint32_t flags) override {
        Log("MessageBox " + caption + ": " + text + " flags " + std::to_string(flags));
    }
    void Post(platform::IMessageHandler& handler, uint32_t message) {
        queue_.push_back({&handler, message});
    }

    // --- temporary files (real ones, through the POSIX layer)
    std::string TempDirectory() override {
        Log("TempDirectory");
        return tempDir_;
    }
    std::string MakePrivateDirectory(const std::string& parent) override {
        Log("MakePrivateDirectory");
        privateDir = posix_.MakePrivateDirectory(parent);
        return privateDir;
    }
    void RemoveDirectoryTree(const std::string& directory) noexcept override {
        calls.push_back("RemoveDirectoryTree");
        posix_.RemoveDirectoryTree(directory);
    }
    std::string UniqueFileName(const std::string& directory, const std::string& prefix) override {
        Log("UniqueFileName " + prefix);
        return posix_.UniqueFileName(directory, prefix);
    }

    // --- profile writer
    bool WriteString(const std::string& fileName, const std::string& section, const std::string& key,
                     const std::string& value) override {
        // Counted before the hook runs, so a write the hook stops by throwing still uses up a
        // number. With failWriteAt 2 the second write is logged and returns false without touching
        // the file, and the third goes through; 0 matches none, as counting starts at 1.
        ++writes_;
        Log("WriteString [" + section + "] " + key + "=" + value);
        if (writes_ == failWriteAt) return false;
        return profile_.WriteString(fileName, section, key, value);
    }

    // --- processes
    std::unique_ptr<platform::TProcess> Start(const platform::TStartRequest& request) override;

    // --- session
    void EndSession(platform::TSessionEnd kind) override {
        Log(kind == platform::TSessionEnd::LogOff ? "EndSession LogOff" : "EndSession Reboot");
    }

    std::string privateDir;  // core form

private:
    struct Message {
        platform::IMessageHandler* handler;
        uint32_t message;
    };
    void DispatchOne() {
        // Copied and taken off the queue before the handler runs, since the handler may post or
        // dispatch messages itself.
        Message m = queue_.front();
        queue_.pop_front();
        calls.push_back("Dispatch " + std::to_string(m.message));
        m.handler->HandleMessage(m.message, 0, 0);
    }

    std::string tempDir_, exePath_, title_;
    FakeForm* main_ = nullptr;
    std::deque<Message> queue_;
    int writes_ = 0;
    platform::posix::TPosixTempFiles posix_;
    platform::posix::TPosixProfileWriter profile_;
};

class FakeProcess : public platform::TProcess {
public:
    FakeProcess(FakeHost& host, FakeEngine engine) : host_(host), engine_(std::move(engine)) {}
    TWaitResult Wait(uint32_t ms) override {
        host_.Log("Wait " + std::to_string(ms));
        // With timeoutsBeforeEnd 2 the first two waits time out and the third reports the end; the
        // call itself does not sleep.
        if (waits_++ < engine_.timeoutsBeforeEnd) return TWaitResult::TimedOut;
        return TWaitResult::Ended;
    }
    bool ExitCode(int32_t& code) override {
        host_.Log("ExitCode");
        code = engine_.exitCode;
        return !engine_.exitCodeFails;
    }

private:
    FakeHost& host_;
    FakeEngine engine_;
    int waits_ = 0;
};

inline std::unique_ptr<platform::TProcess> FakeHost::Start(const platform::TStartRequest& request) {
    Log("Start " + request.Verb + " " + request.File + " " + request.Parameters + " show " +
        std::to_string(request.ShowCmd));
    if (!platform::FileExists(request.File)) return nullptr;  // the shell could not start it
    if (engine.run) engine.run(request);
    // The process takes a copy of the settings after run has finished, so changes run makes to
    // them count, and later ones do not affect this process.
    return std::make_unique<FakeProcess>(*this, engine);
}

inline void FakeForm::Show() {
    visible_ = true;
    host_.Log("Show");
}
inline void FakeForm::Hide() {
    visible_ = false;
    host_.Log("Hide");
}
inline void FakeForm::Close() {
    closed_ = true;
    host_.Log("Close");
}
inline void FakeForm::PostMessage(uint32_t message, uintptr_t, intptr_t) {
    // Logged before queueing: if the hook throws, the message is never posted.
    host_.Log("PostMessage " + std::to_string(message));
    host_.Post(handler_, message);
}

inline void FakeForm::BarChanged(bool range, int32_t requested) {
    host_.Log((range ? "Max " : "Pos ") + std::to_string(requested));
}

}  // namespace testing_support
