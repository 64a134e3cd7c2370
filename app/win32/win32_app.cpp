#include "app/win32/win32_app.h"

#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "platform/exceptions.h"
#include "platform/win32/text.h"

namespace setup::win32 {

// --- the form ----------------------------------------------------------------

TWin32Form::TWin32Form(TWin32Application& app, const platform::TFormResource& resource,
                       platform::IMessageHandler& handler)
    : platform::TFormWindow(resource.ProgressMax, resource.ProgressPosition),
      app_(app),
      form_(app.Native(),
            setup_window::FormEvents{[&handler](UINT message, WPARAM wParam, LPARAM lParam) {
                                         handler.HandleMessage(message, wParam, lParam);
                                     },
                                     [&app] { app.RequestStop(); }, [&app] { app.RequestStop(); }},
            resource) {
    form_.Create();
}

TWin32Form::~TWin32Form() { app_.FormGone(this); }

void TWin32Form::Show() { form_.Show(); }
void TWin32Form::Hide() { form_.Hide(); }
bool TWin32Form::Visible() const {
    return form_.Handle() != nullptr && IsWindowVisible(form_.Handle());
}
void TWin32Form::Close() { form_.Close(); }

void TWin32Form::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // A closed form has no handle and raises here. The message is only queued: the handler runs at
    // a later turn of the loop.
    if (form_.Handle() == nullptr ||
        !::PostMessageW(form_.Handle(), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
        throw Exception("Cannot post a message to the setup window");
}

void TWin32Form::BarChanged(bool range, int32_t) {
    if (range) {
        // The control draws itself at once when its position moves; a new
        // phase's bar is drawn at the next turn of the loop instead, like
        // every position (a phase that ends before it is never drawn).
        form_.HoldBarDrawing(true);
        form_.SetRange(0, ProgressMax());
        UpdateBar(true);
        form_.HoldBarDrawing(false);
    } else {
        pending_ = true;
    }
}

void TWin32Form::ShowPendingPosition() {
    if (pending_) UpdateBar(false);
}

void TWin32Form::UpdateBar(bool always) {
    pending_ = false;
    const int64_t width = form_.BarWidth();
    const int32_t max = ProgressMax(), position = ProgressPosition();
    // With a 300-pixel bar and a maximum of 1,000,000, positions 500,000 and 503,000 both fill 150
    // pixels and 504,000 fills 151, so the second is not sent. The product is taken in 64 bits,
    // since 10,000,000 * 300 overflows 32.
    const int filled = max <= 0 ? 0 : static_cast<int>(int64_t{std::max(position, 0)} * width / max);
    if (!always && filled == filled_) return;
    filled_ = filled;
    form_.SetPosition(position);
}

// --- the application -----------------------------------------------------------

TWin32Application::TWin32Application(HINSTANCE instance) : app_(instance, std::string()) {}

std::unique_ptr<platform::TFormWindow> TWin32Application::CreateForm(const platform::TFormResource& resource,
                                                                     platform::IMessageHandler& handler) {
    auto form = std::make_unique<TWin32Form>(*this, resource, handler);
    // The first form becomes the main one. The caller owns it; this pointer is cleared by FormGone
    // from the form's destructor.
    if (mainForm_ == nullptr) mainForm_ = form.get();
    return form;
}

void TWin32Application::FormGone(TWin32Form* form) {
    if (form == mainForm_) mainForm_ = nullptr;
}

int TWin32Application::Run() {
    if (mainForm_ != nullptr) mainForm_->Show();
    const int code = app_.Run();
    // The order ranks the causes: a cancel outweighs a handled error, and that outweighs
    // Terminate. With SetExitCode(5) and a plain close, the loop's code is 0 and 5 is returned.
    if (cancelled_) return kCancelledExitStatus;
    if (errorHandled_) return 2;
    if (terminated_) return 1;
    // A normal end: the engine's exit code (or the one for an engine that
    // could not be started) is the setup's.
    return code != 0 ? code : exitCode_;
}

void TWin32Application::Terminate() {
    terminated_ = true;
    app_.Terminate(1);
}

void TWin32Application::ProcessMessages() {
    // A turn of the loop costs a round trip to the window system and mostly
    // a repaint, and the seal check and staging ask for one after every
    // 32,000-byte chunk: turns closer together than kTurnIntervalMs are left
    // out, and so is a turn right at the start, when the window has just
    // been drawn (a small setup is then done before any repaint). The bar
    // and a close request are still met within that time: 100 ms, the
    // delay a person takes for none.
    const DWORD now = GetTickCount();
    if (!turned_) {
        turned_ = true;
        lastTurn_ = now;
    }
    if (now - lastTurn_ < kTurnIntervalMs) return;
    lastTurn_ = now;
    Turn();
}

void TWin32Application::TurnBeforeEngine() {
    turned_ = true;
    lastTurn_ = GetTickCount();
    Turn();
}

void TWin32Application::Turn() {
    if (mainForm_ != nullptr) mainForm_->ShowPendingPosition();
    app_.ProcessMessages();
    if (stopRequested_ && !engineStarted_) {
        stopRequested_ = false;
        throw platform::EStopRequested(kCancelledExitStatus);
    }
}

std::vector<std::string> TWin32Application::Arguments() const {
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list == nullptr) return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(platform::win32::Utf8(list[i]));
    LocalFree(list);
    return arguments;
}

std::string TWin32Application::ExeName() const {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return std::string();
        // A path that does not fit is cut and returns the full buffer size, so only a smaller
        // count proves it whole. Otherwise the buffer grows from 260 to 520, 1040 and so on.
        if (n < path.size()) return platform::win32::Utf8(path.data(), n);
        path.resize(path.size() * 2);
    }
}

void TWin32Application::HandleException(const std::exception& error) noexcept {
    try {
        if (dynamic_cast<const platform::EStopRequested*>(&error) != nullptr) {
            cancelled_ = true;
            return;
        }
        // Set before the box is shown, so the status holds even if showing it throws; that
        // exception is swallowed, as leaving a noexcept function would end the program.
        errorHandled_ = true;
        app_.ShowError(error.what());
    } catch (...) {
    }
}

void TWin32Application::MessageBox(platform::TFormWindow* owner, const std::string& text,
                                   const std::string& caption, uint32_t flags) {
    // Null for a missing owner or another kind of form. Such a box, like one for a closed form, is
    // shown without an owner.
    auto* form = dynamic_cast<TWin32Form*>(owner);
    if (form != nullptr && form->Form().Handle() != nullptr)
        form->Form().ShowMessageBox(text, caption, flags);
    else
        setup_window::MessageBoxUtf8(nullptr, text, caption, flags);
}

}  // namespace setup::win32
