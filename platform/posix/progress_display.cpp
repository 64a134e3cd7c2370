// The expansion's progress on POSIX: the line on standard error when it is
// a terminal that takes it, else nothing.
#include "platform/progress_display.h"

#include <unistd.h>

#include <chrono>

#include "platform/posix/terminal.h"

namespace platform {

namespace {

class TSilentProgress : public TProgressDisplay {
public:
    void Start(int64_t) override {}
    void Update(int64_t, int64_t) override {}
    void Finish() override {}
};

void WriteErr(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(STDERR_FILENO, s.data() + done, s.size() - done);
        if (n <= 0) return;  // a line no one can read is no failure
        done += static_cast<size_t>(n);
    }
}

double Seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<TProgressDisplay> OpenProgressDisplay() {
    if (!posix::ErrorsTakeCursorMovements()) return std::make_unique<TSilentProgress>();
    return std::make_unique<TLineProgress>(WriteErr, Seconds, posix::ErrorTerminalColumns);
}

}  // namespace platform
