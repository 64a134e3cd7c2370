// The one progress line of the tool: drawn on standard error when it is a
// terminal (and the tool is not quiet), overwritten in place, and cleared
// before anything else is written there.
#pragma once

#include <chrono>
#include <string>

#include "platform/no_copy.h"

class TProgressLine : private TNoCopy {
public:
    explicit TProgressLine(bool wanted);
    ~TProgressLine();

    // Shows text at once.
    void Show(const std::string& text);
    // Shows text once the work has run for a while, and not more often than
    // a terminal can follow (for frequent updates such as percentages).
    void Update(const std::string& text);
    // Removes the line (before a message, and at the end).
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};
