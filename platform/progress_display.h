// What an engine shows while it expands its payload: on a terminal one line
// on standard error, redrawn in place and cleared at the end (nothing
// without a terminal that takes cursor movements, as setup32 decides:
// platform/posix/terminal.h); on Windows a window like setup32's, its
// caption, size and font, with the line as its label and a bar.
//
//   auto progress = platform::OpenProgressDisplay();
//   progress->Start(totalBytes);                       // -1: not known
//   ExpandTar(source, folder, [&](int64_t b, int64_t f) { progress->Update(b, f); });
//   progress->Finish();                                // before the author's command runs
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

class TProgressDisplay {
public:
    // Destroying a display that was started finishes it.
    virtual ~TProgressDisplay() = default;

    // Shows the display. totalBytes: what Update's bytes will reach at the
    // end, or -1 when that is not known (no share and no time left shown).
    virtual void Start(int64_t totalBytes) = 0;
    // Bytes written and members made so far. Cheap to call as often as
    // wanted: the display is drawn at most every 100 ms.
    virtual void Update(int64_t bytes, int64_t files) = 0;
    // Removes what was shown: the line cleared, the window gone.
    virtual void Finish() = 0;
};

// The display for this system and this run (one that shows nothing where
// no one would see it). Never fails: a display that cannot be made shows
// nothing.
std::unique_ptr<TProgressDisplay> OpenProgressDisplay();

// The display's text: "Installing: 12.4 MB of 52.6 MB (23%), 456 files,
// 0:07 left". Without a total, "Installing: 12.4 MB, 456 files"; the time
// left once a second has passed and some bytes are written.
std::string ProgressText(int64_t bytes, int64_t files, int64_t totalBytes, double seconds);

// The terminal's line, the same on every system: text written through
// write, the time read from clock (seconds), cut to columns - 1 characters
// (0: no limit). Drawn with "\r" and "erase to the end of the line"; the
// first drawing waits until 300 ms have passed, so that a short expansion
// shows nothing.
class TLineProgress : public TProgressDisplay {
public:
    TLineProgress(std::function<void(const std::string&)> write, std::function<double()> clock,
                  std::function<int()> columns);
    ~TLineProgress() override;
    void Start(int64_t totalBytes) override;
    void Update(int64_t bytes, int64_t files) override;
    void Finish() override;

private:
    std::function<void(const std::string&)> write_;
    std::function<double()> clock_;
    std::function<int()> columns_;
    int64_t total_ = -1;
    double start_ = 0, drawn_ = 0;
    bool started_ = false, shown_ = false;
};

}  // namespace platform
