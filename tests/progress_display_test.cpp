// The stock engine's progress: its text and the terminal line's drawing
// (when it draws, what it writes, how it ends), on a clock and a terminal
// the test controls.
#include <gtest/gtest.h>

#include <string>

#include "platform/progress_display.h"

namespace {

TEST(ProgressText, SaysBytesFilesShareAndTimeLeft) {
    struct Case {
        int64_t bytes, files, total;
        double seconds;
        const char* text;
    } cases[] = {
        {0, 0, -1, 0, "Installing: 0.0 kB, 0 files"},
        {999, 1, -1, 5, "Installing: 0.9 kB, 1 file"},
        {12'345'678, 456, -1, 5, "Installing: 12.3 MB, 456 files"},
        {3'210'000'000, 7, -1, 5, "Installing: 3.21 GB, 7 files"},
        // A share, and the time left once a second has passed.
        {13'150'000, 40, 52'600'000, 0.5, "Installing: 13.1 MB of 52.6 MB (25%), 40 files"},
        {13'150'000, 40, 52'600'000, 2, "Installing: 13.1 MB of 52.6 MB (25%), 40 files, 0:06 left"},
        {1'000'000, 2, 100'000'000, 2, "Installing: 1.0 MB of 100.0 MB (1%), 2 files, 3:18 left"},
        {52'600'000, 1402, 52'600'000, 9, "Installing: 52.6 MB of 52.6 MB (100%), 1402 files, 0:00 left"},
        // Nothing written yet, or more than the total said: no estimate.
        {0, 0, 52'600'000, 3, "Installing: 0.0 kB of 52.6 MB (0%), 0 files"},
        {60'000'000, 9, 52'600'000, 3, "Installing: 60.0 MB, 9 files"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ProgressText(c.bytes, c.files, c.total, c.seconds), c.text);
}

struct FakeTerminal {
    std::string written;
    double now = 100;
    int columns = 80;
    platform::TLineProgress Line() {
        return platform::TLineProgress([this](const std::string& s) { written += s; }, [this] { return now; },
                                       [this] { return columns; });
    }
};

TEST(LineProgress, DrawsInPlaceNotTooOftenAndClearsAtTheEnd) {
    FakeTerminal t;
    {
        platform::TLineProgress line = t.Line();
        line.Update(5, 1);  // before Start: nothing
        line.Start(1'000'000);
        t.now += 0.2;
        line.Update(100'000, 3);
        EXPECT_EQ(t.written, "") << "a short expansion shows nothing";
        t.now += 0.2;
        line.Update(200'000, 4);
        EXPECT_EQ(t.written, "\rInstalling: 200.0 kB of 1.0 MB (20%), 4 files\033[K");
        t.written.clear();
        t.now += 0.05;
        line.Update(210'000, 5);
        EXPECT_EQ(t.written, "") << "redrawn at most every 100 ms";
        t.now += 0.6;  // 1.05 s in: the time left shows
        line.Update(500'000, 9);
        EXPECT_EQ(t.written, "\rInstalling: 500.0 kB of 1.0 MB (50%), 9 files, 0:01 left\033[K");
        t.written.clear();
        // A narrow terminal: never up to its last column.
        t.columns = 21;
        t.now += 0.2;
        line.Update(600'000, 10);
        EXPECT_EQ(t.written, "\rInstalling: 600.0 kB\033[K");
        t.written.clear();
        line.Finish();
        EXPECT_EQ(t.written, "\r\033[K");
        t.written.clear();
        line.Finish();
        line.Update(700'000, 11);
        EXPECT_EQ(t.written, "") << "finished: nothing more, nothing cleared twice";
    }
    EXPECT_EQ(t.written, "");
    // Ended without Finish (an error on the way): the line goes all the same.
    t.columns = 0;  // a terminal that does not say: no limit
    {
        platform::TLineProgress line = t.Line();
        line.Start(-1);
        t.now += 1;
        line.Update(1, 1);
    }
    EXPECT_EQ(t.written, "\rInstalling: 0.0 kB, 1 file\033[K\r\033[K");
}

}  // namespace
