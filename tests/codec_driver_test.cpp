// The codec driver's observable behaviour: reads from the source, progress
// reports, writes to the destination, checksum and output budget. The
// run-length decoder serves as the simplest decoder that reads every byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "codecs/codec.h"
#include "codecs/decoders.h"
#include "tests/support/short_read_stream.h"
#include "tests/support/test_support.h"

namespace {

// A source that records how many bytes each read asked for and can deliver
// fewer than asked.
using RecordingSource = testing_support::TShortReadStream;

// A destination that records the size of every write; can fail writes.
class RecordingDestination : public TMemoryStream {
public:
    int32_t Write(const void* buffer, int32_t count) override {
        writes.push_back(count);
        if (failWrites) return count / 2;
        return TMemoryStream::Write(buffer, count);
    }
    std::vector<int32_t> writes;
    bool failWrites = false;
};

// n literal bytes that need no escape.
std::vector<uint8_t> Literals(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('a' + i % 26);
    return v;
}

}  // namespace

TEST(PercentOf, FollowsBothFormulas) {
    struct Case {
        int32_t done, total, expected;
    } cases[] = {
        {8192, 20000, 40}, {16384, 20000, 81}, {20000, 20000, 100}, {0, 1, 0},
        {100000, 100000, 100}, {8192, 250000, 3}, {16384, 250000, 6}, {250000, 250000, 100},
        {100001, 100001, 100},  // 100001 / (100001 / 100) = 100001 / 1000
    };
    for (const auto& c : cases) EXPECT_EQ(PercentOf(c.done, c.total), c.expected) << c.done << "/" << c.total;
}

TEST(CodecDriver, ReadsInChunksAndReportsProgressOncePerRefill) {
    struct Case {
        int32_t packed;
        std::vector<int32_t> expectedReads;
        std::vector<int32_t> expectedPercents;
    } cases[] = {
        {0, {}, {}},
        {100, {100}, {100}},
        {8192, {8192}, {100}},
        {20000, {8192, 8192, 3616}, {40, 81, 100}},
    };
    for (const auto& c : cases) {
        RecordingSource source(Literals(static_cast<size_t>(c.packed)));
        TMemoryStream dest;
        std::vector<int32_t> percents;
        int32_t sum = ExpandCodecStream(dest, source, c.packed, 0, 1,
                                        [&](int32_t& p) { percents.push_back(p); });
        EXPECT_EQ(source.Asked(), c.expectedReads) << "packed " << c.packed;
        EXPECT_EQ(percents, c.expectedPercents) << "packed " << c.packed;
        EXPECT_EQ(dest.Data(), Literals(static_cast<size_t>(c.packed)));
        EXPECT_EQ(static_cast<uint32_t>(sum),
                  std::accumulate(dest.Data().begin(), dest.Data().end(), 0u));
    }
}

TEST(CodecDriver, LargeMemberReportsByHundredths) {
    RecordingSource source(Literals(250000));
    TNullStream dest;
    std::vector<int32_t> percents;
    ExpandCodecStream(dest, source, 250000, 0, 1, [&](int32_t& p) { percents.push_back(p); });
    ASSERT_GE(percents.size(), 5u);
    EXPECT_EQ((std::vector<int32_t>(percents.begin(), percents.begin() + 5)),
              (std::vector<int32_t>{3, 6, 9, 13, 16}));
    EXPECT_EQ(percents[percents.size() - 2], 98);
    EXPECT_EQ(percents.back(), 100);
}

TEST(CodecDriver, NeverReadsBeyondThePackedSize) {
    RecordingSource source(Literals(30000));
    TMemoryStream dest;
    ExpandCodecStream(dest, source, 10000, 0, 1, nullptr);
    EXPECT_EQ(source.Position(), 10000);
    EXPECT_EQ(dest.Data().size(), 10000u);
}

TEST(CodecDriver, ShortReadsAreAskedAgain) {
    RecordingSource source(Literals(1000), 300);
    TMemoryStream dest;
    std::vector<int32_t> percents;
    ExpandCodecStream(dest, source, 1000, 0, 1, [&](int32_t& p) { percents.push_back(p); });
    EXPECT_EQ(source.Asked(), (std::vector<int32_t>{1000, 700, 400, 100}));
    EXPECT_EQ(percents, (std::vector<int32_t>{30, 60, 90, 100}));
    EXPECT_EQ(dest.Data(), Literals(1000));
}

TEST(CodecDriver, WritesWholeBlocksOnlyWhenTheNextByteArrives) {
    struct Case {
        size_t produced;
        std::vector<int32_t> expectedWrites;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {8192, {8192}},
        {8193, {8192, 1}},
        {16384, {8192, 8192}},
    };
    for (const auto& c : cases) {
        RecordingSource source(Literals(c.produced));
        RecordingDestination dest;
        ExpandCodecStream(dest, source, static_cast<int32_t>(c.produced), 0, 1, nullptr);
        EXPECT_EQ(dest.writes, c.expectedWrites) << c.produced << " bytes";
    }
}

TEST(CodecDriver, ProgressHandlerCanStopTheInput) {
    // 20000 literals; the handler stops at the second refill. The run-length
    // decoder ends there, and what it produced is still written and summed.
    RecordingSource source(Literals(20000));
    TMemoryStream dest;
    int calls = 0;
    int32_t sum = ExpandCodecStream(dest, source, 20000, 0, 1, [&](int32_t& p) {
        if (++calls == 2) p = -1;
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(dest.Data(), Literals(8192));
    EXPECT_EQ(static_cast<uint32_t>(sum), std::accumulate(dest.Data().begin(), dest.Data().end(), 0u));
}

TEST(CodecDriver, MethodsWithoutDecoderReadAndWriteNothing) {
    for (uint8_t method : {uint8_t{0}, uint8_t{3}, testing_support::UnusedMethodNumber(), uint8_t{200}, uint8_t{255}}) {
        RecordingSource source(Literals(100));
        RecordingDestination dest;
        int progressCalls = 0;
        EXPECT_EQ(ExpandCodecStream(dest, source, 100, 100, method, [&](int32_t&) { ++progressCalls; }), 0);
        EXPECT_TRUE(source.Asked().empty());
        EXPECT_TRUE(dest.writes.empty());
        EXPECT_EQ(progressCalls, 0);
    }
}

TEST(CodecDriver, ChecksumIsTheWrappingByteSum) {
    {
        TMemoryStream source({255, 255, 1});
        TMemoryStream dest;
        EXPECT_EQ(ExpandCodecStream(dest, source, 3, 0, 1, nullptr), 511);
    }
    {
        // 16843010 bytes of 255 sum to 2^32 + 254: the result wraps to 254.
        std::vector<uint8_t> packed;
        const size_t runs = 16843010 / 255, rest = 16843010 % 255;
        for (size_t i = 0; i < runs; ++i) packed.insert(packed.end(), {255, 148, 255});
        for (size_t i = 0; i < rest; ++i) packed.push_back(255);
        TMemoryStream source(packed);
        TNullStream dest;
        EXPECT_EQ(ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()), 0, 1, nullptr), 254);
        EXPECT_EQ(dest.Size(), 16843010);
    }
}

TEST(CodecDriver, OutputBudgetRaisesAndDropsPendingBytes) {
    RecordingSource source(Literals(10000));
    RecordingDestination dest;
    CodecState io(dest, source, 10000, nullptr, 9000);
    try {
        ExpandRle(io);
        FAIL() << "expected EUnableToCompress";
    } catch (const EUnableToCompress& e) {
        EXPECT_STREQ(e.what(), "Could not compress data");
    }
    // One full block went out; the 808 bytes pending at the raise did not.
    EXPECT_EQ(dest.writes, (std::vector<int32_t>{8192}));
}

TEST(CodecDriver, WriteFailurePassesThroughAsEWriteError) {
    TMemoryStream source(Literals(100));
    RecordingDestination dest;
    dest.failWrites = true;
    try {
        ExpandCodecStream(dest, source, 100, 0, 1, nullptr);
        FAIL() << "expected EWriteError";
    } catch (const EWriteError& e) {
        EXPECT_STREQ(e.what(), "Stream write error");
    }
}

TEST(CodecDriver, BulkWritesBehaveLikeSingleBytes) {
    // WriteCodecBytes must split blocks exactly as byte-by-byte writing does.
    std::vector<uint8_t> data = Literals(30000);
    for (size_t piece : {1u, 7u, 8191u, 8192u, 8193u, 30000u}) {
        TMemoryStream source;
        RecordingDestination dest;
        CodecState io(dest, source, 0, nullptr);
        for (size_t at = 0; at < data.size(); at += piece)
            io.WriteCodecBytes(data.data() + at, std::min(piece, data.size() - at));
        int32_t sum = io.Finish();
        EXPECT_EQ(dest.writes, (std::vector<int32_t>{8192, 8192, 8192, 5424})) << piece;
        EXPECT_EQ(dest.Data(), data);
        EXPECT_EQ(static_cast<uint32_t>(sum), std::accumulate(data.begin(), data.end(), 0u));
    }
}

// A damaged member of a few dozen bytes that declares 2 GiB: once its input
// has ended beyond a valid stream's look-ahead the decoder stops with
// EPackedDataEnded, having written little, instead of expanding zero bits
// to the declared size.
TEST(CodecDriver, EndedInputStopsTheDecoderEarly) {
    const std::vector<uint8_t> packedKinds[] = {std::vector<uint8_t>(40, 0), Literals(40),
                                                std::vector<uint8_t>(40, 0xFF)};
    for (uint8_t method : {1, 2, 4}) {
        for (const auto& packed : packedKinds) {
            SCOPED_TRACE(testing::Message() << "method " << int{method} << ", first byte " << int{packed[0]});
            TMemoryStream source(packed);
            TNullStream dest;
            bool stopped = false;
            try {
                ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()), 0x7FFFFFFF, method, nullptr);
            } catch (const EPackedDataEnded& e) {
                stopped = true;
                EXPECT_STREQ(e.what(), "Packed data ended before the member was complete");
            } catch (const Exception&) {
                stopped = true;  // a damaged table ends it as well
            }
            // The run-length decoder ends with its input and does not use the size.
            EXPECT_EQ(stopped, method != 1);
            EXPECT_LT(dest.Size(), 20 << 20) << "bytes written from 40 packed bytes";
        }
    }
    // A progress handler that stops the input ends the member the same way.
    TMemoryStream source(std::vector<uint8_t>(20000, 0));
    TNullStream dest;
    EXPECT_THROW(ExpandCodecStream(dest, source, 20000, 0x7FFFFFFF, 4, [](int32_t& p) { p = -1; }),
                 EPackedDataEnded);
}
