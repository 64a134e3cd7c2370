// The terminal's progress line (platform/progress_display.h), apart from the
// text so that a program that draws no line does not carry it.
#include <algorithm>

#include "platform/progress_display.h"

namespace platform {

namespace {

constexpr double kFirstDrawing = 0.3;  // seconds: a short expansion shows nothing
constexpr double kRedrawEvery = 0.1;

}  // namespace

TLineProgress::TLineProgress(std::function<void(const std::string&)> write, std::function<double()> clock,
                             std::function<int()> columns)
    : write_(std::move(write)), clock_(std::move(clock)), columns_(std::move(columns)) {}

TLineProgress::~TLineProgress() { Finish(); }

void TLineProgress::Start(int64_t totalBytes) {
    total_ = totalBytes;
    start_ = clock_();
    started_ = true;
}

void TLineProgress::Update(int64_t bytes, int64_t files) {
    if (!started_) return;
    const double now = clock_();
    if (now - start_ < kFirstDrawing || (shown_ && now - drawn_ < kRedrawEvery)) return;
    drawn_ = now;
    std::string text = ProgressText(bytes, files, total_, now - start_);
    // Never the last column: a line that reaches it wraps on some terminals.
    const int columns = columns_();
    if (columns > 0) text.resize(std::min(text.size(), static_cast<size_t>(columns - 1)));
    write_("\r" + text + "\033[K");
    shown_ = true;
}

void TLineProgress::Finish() {
    if (shown_) write_("\r\033[K");
    shown_ = false;
    started_ = false;
}

}  // namespace platform
