// The tool's progress line on a terminal.
#include "tools/quarry/progress_line.h"

#include <unistd.h>

#include <cstdio>

namespace {
constexpr int kWidth = 72;
}

TProgressLine::TProgressLine(bool wanted)
    : enabled_(wanted && ::isatty(2) != 0), start_(std::chrono::steady_clock::now()) {}

TProgressLine::~TProgressLine() { Clear(); }

void TProgressLine::Show(const std::string& text) {
    if (!enabled_) return;
    last_ = std::chrono::steady_clock::now();
    // Padding and cutting to exactly 72 bytes lets a short text cover a longer one before it.
    std::fprintf(stderr, "\r%-*.*s", kWidth, kWidth, text.c_str());
    std::fflush(stderr);
    shown_ = true;
}

void TProgressLine::Update(const std::string& text) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // A skipped text is dropped, not queued: after a draw at 320 ms, one at 390 is lost and one at
    // 420 appears.
    if (now - start_ < std::chrono::milliseconds(300) || now - last_ < std::chrono::milliseconds(100)) return;
    Show(text);
}

void TProgressLine::Clear() {
    // The final \r puts the next message at column 0, over the blanks.
    if (shown_) std::fprintf(stderr, "\r%-*s\r", kWidth, "");
    shown_ = false;
}
