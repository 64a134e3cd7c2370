#include "app/posix/terminal_app.h"

#include <poll.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/posix/desktop_report.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/terminal.h"

namespace setup::posix {

namespace {

// The terminal has no pixels: about six of them make a column of the
// form's 8-point font.
constexpr int kPixelsPerColumn = 6;

void WriteErr(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Words to lines of at most columns characters; a longer word is cut.
std::vector<std::string> Wrap(const std::string& text, int columns) {
    const size_t width = static_cast<size_t>(std::max(1, columns));
    std::vector<std::string> lines;
    std::string line;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find(' ', p);
        std::string word = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        while (line.empty() && word.size() > width) {
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The narrowest window worth drawing: the bar's brackets, a few cells and
// its percentage.
constexpr int kNarrowestWindow = 20;
// What the bar's line holds beside its cells: " [" and "] 100%".
constexpr int kBarFrame = 8;

// The text of an error as a Linux user should read it: paths in the
// system's form, and the system's reason where the error carries one.
std::string UserText(const std::exception& error) {
    std::string text = error.what();
    // The library's texts name the file in the core's form.
    if (dynamic_cast<const EFOpenError*>(&error) != nullptr || dynamic_cast<const EFCreateError*>(&error) != nullptr)
        text = platform::NativePath(text);
    const TSystemError* reason = SystemReason(error);
    if (reason != nullptr && reason->Code != 0 && text.find(reason->Reason) == std::string::npos)
        text += ": " + reason->Reason;
    return text;
}

}  // namespace

// --- the form ----------------------------------------------------------------

TTerminalForm::TTerminalForm(TTerminalApplication& app, const platform::TFormResource& r,
                             platform::IMessageHandler& handler, bool draw)
    : platform::TFormWindow(r.ProgressMax, r.ProgressPosition),
      app_(app),
      handler_(handler),
      caption_(r.Caption),
      label_(r.LabelCaption),
      labelColumns_(std::max(10, r.Label.Width / kPixelsPerColumn)),
      barColumns_(std::max(10, r.ProgressBar.Width / kPixelsPerColumn - 2)),
      draw_(draw) {}

TTerminalForm::~TTerminalForm() {
    Erase();
    app_.FormGone(this);
}

void TTerminalForm::Show() {
    if (closed_) return;
    visible_ = true;
    dirty_ = true;
    Paint();
}

void TTerminalForm::Hide() {
    visible_ = false;
    Erase();
}

void TTerminalForm::Close() {
    Hide();
    closed_ = true;
    app_.FormGone(this);
}

void TTerminalForm::PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    app_.Post(this, handler_, message, wParam, lParam);
}

std::vector<std::string> TTerminalForm::Layout(int width) const {
    // Never the last column: a line that reaches it wraps on some
    // terminals, and the clearing would then miss a row.
    const int usable = width > 0 ? width - 1 : INT_MAX;
    if (usable < kNarrowestWindow) return {};
    const int bar = std::min(barColumns_, usable - kBarFrame);
    const int label = std::min(labelColumns_, usable - 1);
    std::vector<std::string> lines;
    const size_t rule = static_cast<size_t>(bar) > caption_.size() ? static_cast<size_t>(bar) - caption_.size() : 2;
    lines.push_back("-- " + caption_ + " " + std::string(rule, '-'));
    for (const auto& l : Wrap(label_, label)) lines.push_back(" " + l);
    const int32_t max = ProgressMax(), position = ProgressPosition();
    int filled = max > 0 ? static_cast<int>(int64_t{position} * bar / max) : 0;
    int percent = max > 0 ? static_cast<int>(int64_t{position} * 100 / max) : 0;
    lines.push_back(" [" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(bar - filled), '.') + "] " + std::to_string(percent) + "%");
    for (auto& l : lines)
        if (static_cast<int>(l.size()) > usable) l.resize(static_cast<size_t>(usable));
    return lines;
}

void TTerminalForm::Paint() {
    if (!draw_ || !visible_ || !dirty_) return;
    dirty_ = false;
    const std::vector<std::string> lines = Layout(platform::posix::ErrorTerminalColumns());
    if (lines.empty()) {  // too narrow now: nothing stays drawn
        Erase();
        dirty_ = false;
        return;
    }
    if (drawnLines_ > 0 && lines == drawn_) return;  // the same picture: no need to draw it again
    drawn_ = lines;
    std::string out;
    if (drawnLines_ > 0) out += "\033[" + std::to_string(drawnLines_) + "A\r";
    for (const auto& l : lines) out += l + "\033[K\n";
    drawnLines_ = static_cast<int>(lines.size());
    WriteErr(out);
}

void TTerminalForm::Erase() {
    if (drawnLines_ == 0) return;
    WriteErr("\033[" + std::to_string(drawnLines_) + "A\r\033[J");
    drawnLines_ = 0;
    dirty_ = true;
}

// --- the application -----------------------------------------------------------

TTerminalApplication::TTerminalApplication(std::string argv0, std::vector<std::string> arguments)
    : argv0_(std::move(argv0)), arguments_(std::move(arguments)), draw_(platform::posix::ErrorsTakeCursorMovements()), terminal_(platform::posix::ErrorsReachATerminal()) {}

TTerminalApplication::~TTerminalApplication() = default;

std::unique_ptr<platform::TFormWindow> TTerminalApplication::CreateForm(const platform::TFormResource& resource,
                                                                        platform::IMessageHandler& handler) {
    auto form = std::make_unique<TTerminalForm>(*this, resource, handler, draw_);
    if (mainForm_ == nullptr) mainForm_ = form.get();
    return form;
}

void TTerminalApplication::FormGone(TTerminalForm* form) {
    if (form == mainForm_) mainForm_ = nullptr;
    // A closed or destroyed window gets no more messages.
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(), [form](const TMessage& m) { return m.form == form; }),
                 queue_.end());
}

void TTerminalApplication::Post(TTerminalForm* form, platform::IMessageHandler& handler, uint32_t message,
                                uintptr_t wParam, intptr_t lParam) {
    queue_.push_back(TMessage{form, &handler, message, wParam, lParam});
}

void TTerminalApplication::DispatchOne() {
    TMessage m = queue_.front();
    queue_.pop_front();
    m.handler->HandleMessage(m.message, m.wParam, m.lParam);  // never throws
}

int TTerminalApplication::Run() {
    if (mainForm_ != nullptr) mainForm_->Show();
    while (!terminated_ && mainForm_ != nullptr && platform::posix::PendingStop() == 0) {
        if (queue_.empty()) {
            ::poll(nullptr, 0, 50);  // nothing to do but wait for a stop
            continue;
        }
        DispatchOne();
        if (mainForm_ != nullptr) mainForm_->Paint();
    }
    if (mainForm_ != nullptr) mainForm_->Erase();
    return errorHandled_ ? 2 : terminated_ ? 1 : exitCode_;
}

void TTerminalApplication::ProcessMessages() {
    // A stop waits while a started program runs: it was passed on to that
    // program, and the wait raises it once the program has ended.
    if (platform::posix::RunningChild() == 0) platform::posix::ThrowIfStopped();
    for (size_t pending = queue_.size(); pending > 0 && !queue_.empty(); --pending) DispatchOne();
    if (mainForm_ != nullptr) mainForm_->Paint();
}

std::string TTerminalApplication::ExeName() const {
    std::string path(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    path.resize(n > 0 ? static_cast<size_t>(n) : 0);
    // Without /proc: the path the program was started by (as the kernel
    // kept it), then argv[0], each made absolute. A bare name was looked up
    // through PATH and tells nothing.
    const char* given[] = {reinterpret_cast<const char*>(::getauxval(AT_EXECFN)), argv0_.c_str()};
    for (const char* start : given) {
        if (!path.empty()) break;
        if (start == nullptr || std::strchr(start, '/') == nullptr) continue;
        char resolved[PATH_MAX];
        if (::realpath(start, resolved) != nullptr) path = resolved;
    }
    if (path.empty())
        throw Exception("Cannot find the setup's own file: /proc is not mounted, and the path the setup was "
                        "started by does not lead to it");
    // The core's paths take '\\' for a separator: another file would be named.
    if (path.find('\\') != std::string::npos)
        throw Exception("The setup's path " + path +
                        " holds a backslash, which the setup cannot pass on in a path; rename or move the setup; "
                        "nothing was done");
    return platform::CorePath(path);
}

void TTerminalApplication::Tell(const std::string& caption, const std::string& text) {
    if (mainForm_ != nullptr) mainForm_->Erase();  // redrawn below the line at the next paint
    WriteErr(caption + ": " + text + "\n");
    // The dialog's own title is the setup's.
    if (terminal_) return;
    if (caption != title_) told_ += caption + ": ";
    told_ += text + "\n";
}

void TTerminalApplication::ReportIfFailed(int status) {
    if (terminal_ || status == 0 || told_.empty()) return;
    platform::posix::ReportOnDesktop("setup32", title_, told_.substr(0, told_.size() - 1));
}

void TTerminalApplication::HandleException(const std::exception& error) noexcept {
    if (dynamic_cast<const platform::EStopRequested*>(&error) != nullptr) return;
    errorHandled_ = true;
    try {
        Tell(title_, UserText(error));
    } catch (...) {
    }
}

void TTerminalApplication::Notice(const std::string& text) { Tell(title_, text); }

void TTerminalApplication::MessageBox(platform::TFormWindow*, const std::string& text,
                                      const std::string& caption, uint32_t) {
    Tell(caption, text);
}

}  // namespace setup::posix
