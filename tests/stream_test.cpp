// The window stream (a read-only view of part of another stream), the loop
// under the file streams' reads and writes, and the reason a failed write
// carries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <vector>

#include "platform/stream.h"
#include "platform/whole_transfer.h"
#include "tests/support/short_read_stream.h"

namespace {

using Bytes_t = std::vector<uint8_t>;

// 0, 1, ..., 99: every byte tells where it came from.
Bytes_t Numbered() {
    Bytes_t b(100);
    std::iota(b.begin(), b.end(), uint8_t{0});
    return b;
}

Bytes_t Span(uint8_t from, uint8_t to) {  // from..to-1
    Bytes_t b;
    for (uint8_t i = from; i < to; ++i) b.push_back(i);
    return b;
}

Bytes_t ReadSome(TStream& s, int32_t count) {
    Bytes_t b(static_cast<size_t>(count));
    b.resize(static_cast<size_t>(s.Read(b.data(), count)));
    return b;
}

TEST(WindowStream, ReadsStopAtTheWindowsEnd) {
    TMemoryStream base(Numbered());
    TWindowStream w(base, 10, 20);
    EXPECT_EQ(w.Size(), 20);
    EXPECT_EQ(w.Position(), 0);
    EXPECT_EQ(ReadSome(w, 5), Span(10, 15));
    // Someone else moves the base between reads: the window is not misled.
    base.SetPosition(90);
    EXPECT_EQ(ReadSome(w, 50), Span(15, 30));  // across the end: only what the window holds
    EXPECT_EQ(w.Position(), 20);
    EXPECT_EQ(ReadSome(w, 1), Bytes_t{});
    EXPECT_EQ(ReadSome(w, 0), Bytes_t{});

    w.SetPosition(0);
    Bytes_t all(21);
    EXPECT_THROW(w.ReadBuffer(all.data(), 21), EReadError);

    // A window that reaches past its base delivers what the base has.
    TWindowStream tail(base, 95, 20);
    EXPECT_EQ(ReadSome(tail, 20), Span(95, 100));
    EXPECT_EQ(ReadSome(tail, 20), Bytes_t{});
}

TEST(WindowStream, SeeksWithinTheWindow) {
    TMemoryStream base(Numbered());
    TWindowStream w(base, 10, 20);
    struct Case {
        int64_t offset;
        TSeekOrigin origin;
        int64_t position;
        Bytes_t next;  // what a read of 10 bytes then delivers
    } cases[] = {
        {-5, TSeekOrigin::soEnd, 15, Span(25, 30)},
        {0, TSeekOrigin::soEnd, 20, {}},
        {3, TSeekOrigin::soBeginning, 3, Span(13, 23)},
        {4, TSeekOrigin::soCurrent, 17, Span(27, 30)},   // from 13 after the read above
        {-100, TSeekOrigin::soCurrent, 0, Span(10, 20)},  // before the start: held at 0
        {10, TSeekOrigin::soEnd, 30, {}},                 // past the end: nothing to read
    };
    for (const auto& c : cases) {
        EXPECT_EQ(w.Seek(c.offset, c.origin), c.position) << c.offset;
        EXPECT_EQ(ReadSome(w, 10), c.next) << c.offset;
    }
}

TEST(WindowStream, PassesShortReadsOnAndRefusesWrites) {
    testing_support::TShortReadStream base(Numbered(), 7);
    TWindowStream w(base, 10, 20);
    EXPECT_EQ(ReadSome(w, 20), Span(10, 17));
    EXPECT_EQ(ReadSome(w, 20), Span(17, 24));
    EXPECT_EQ(w.Position(), 14);

    const uint8_t data[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    EXPECT_EQ(w.Write(data, 4), 0);
    EXPECT_THROW(w.WriteBuffer(data, 4), EWriteError);
    EXPECT_EQ(base.Data(), Numbered());
    EXPECT_EQ(w.Size(), 20);
}

TEST(TransferWhole, AsksAgainUntilAllIsMovedOrAStepMovesNothing) {
    struct Case {
        const char* what;
        int32_t count;
        std::vector<int32_t> steps;  // what each step moves, at most what is left
        int32_t moved;
        std::vector<std::pair<int32_t, int32_t>> asked;  // (done, left) of each step
    } cases[] = {
        {"all at once", 10, {100}, 10, {{0, 10}}},
        {"in pieces", 10, {4, 4, 4}, 10, {{0, 10}, {4, 6}, {8, 2}}},
        {"the end after some", 10, {3, 0}, 3, {{0, 10}, {3, 7}}},
        {"an error at once", 10, {-1}, 0, {{0, 10}}},
        {"nothing asked", 0, {}, 0, {}},
        {"a negative count", -5, {}, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<int32_t, int32_t>> asked;
        int32_t moved = platform::TransferWhole(c.count, [&](int32_t done, int32_t left) {
            asked.emplace_back(done, left);
            int32_t n = c.steps.at(asked.size() - 1);
            return n < left ? n : left;
        });
        EXPECT_EQ(moved, c.moved) << c.what;
        EXPECT_EQ(asked, c.asked) << c.what;
    }
}

TEST(FileStream, FailedWriteCarriesTheSystemsReason) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TFileStream full("/dev/full", TFileMode::fmOpenReadWrite);
    const uint8_t data[16] = {};
    try {
        full.WriteBuffer(data, sizeof data);
        FAIL() << "expected EWriteError";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
        EXPECT_EQ(e.Error.Code, ENOSPC);
        EXPECT_EQ(e.Error.Reason, std::strerror(ENOSPC));
    }
    // A stream that has no reason to give raises the error without one.
    TWindowStream window(full, 0, 16);
    try {
        window.WriteBuffer(data, sizeof data);
        FAIL() << "expected EWriteError";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Error.Code, 0);
    }
}

}  // namespace
