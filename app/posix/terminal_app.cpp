#include "app/posix/terminal_app.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/filesys.h"
#include "platform/posix/stop_signals.h"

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

std::vector<std::string> Wrap(const std::string& text, int columns) {
    std::vector<std::string> lines;
    std::string line;
    size_t p = 0;
    while (p < text.size()) {
        size_t e = text.find(' ', p);
        std::string word = text.substr(p, e == std::string::npos ? std::string::npos : e - p);
        p = e == std::string::npos ? text.size() : e + 1;
        if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > columns) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

// --- the form ----------------------------------------------------------------

TTerminalForm::TTerminalForm(TTerminalApplication& app, const platform::TFormResource& r,
                             platform::IMessageHandler& handler, bool draw)
    : app_(app),
      handler_(handler),
      caption_(r.Caption),
      labelLines_(Wrap(r.LabelCaption, std::max(10, r.Label.Width / kPixelsPerColumn))),
      barColumns_(std::max(10, r.ProgressBar.Width / kPixelsPerColumn - 2)),
      draw_(draw),
      max_(r.ProgressMax),
      position_(r.ProgressPosition) {}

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

void TTerminalForm::SetProgressMax(int32_t max) {
    max_ = max;
    position_ = std::min(position_, max_);
    dirty_ = true;
}

void TTerminalForm::SetProgressPosition(int32_t position) {
    position_ = std::clamp(position, std::min(0, max_), max_);
    dirty_ = true;
}

void TTerminalForm::Paint() {
    if (!draw_ || !visible_ || !dirty_) return;
    dirty_ = false;
    std::vector<std::string> lines;
    const size_t rule = static_cast<size_t>(barColumns_) > caption_.size() ? static_cast<size_t>(barColumns_) - caption_.size() : 2;
    lines.push_back("-- " + caption_ + " " + std::string(rule, '-'));
    for (const auto& l : labelLines_) lines.push_back(" " + l);
    int filled = max_ > 0 ? static_cast<int>(int64_t{position_} * barColumns_ / max_) : 0;
    int percent = max_ > 0 ? static_cast<int>(int64_t{position_} * 100 / max_) : 0;
    lines.push_back(" [" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(barColumns_ - filled), '.') + "] " +
                    std::to_string(percent) + "%");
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

TTerminalApplication::TTerminalApplication() : draw_(::isatty(STDERR_FILENO) == 1) {}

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
    return errorHandled_ ? 2 : terminated_ ? 1 : 0;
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
    return platform::CorePath(path);
}

void TTerminalApplication::WriteLine(const std::string& line) {
    if (mainForm_ != nullptr) mainForm_->Erase();  // redrawn below the line at the next paint
    WriteErr(line + "\n");
}

void TTerminalApplication::HandleException(const std::exception& error) noexcept {
    if (dynamic_cast<const platform::EStopRequested*>(&error) != nullptr) return;
    errorHandled_ = true;
    try {
        WriteLine(title_ + ": " + error.what());
    } catch (...) {
    }
}

void TTerminalApplication::MessageBox(platform::TFormWindow*, const std::string& text,
                                      const std::string& caption, uint32_t) {
    WriteLine(caption + ": " + text);
}

}  // namespace setup::posix
