// The run-length decoder on the unit forms and their edge cases.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/codec.h"
#include "codecs/methods.h"
#include "codecs/rle_constants.h"

namespace {

constexpr uint8_t E = rle::kEscape;

std::vector<uint8_t> Expand(const std::vector<uint8_t>& packed, TShowProgressEvent progress = nullptr) {
    TMemoryStream source(packed);
    TMemoryStream dest;
    ExpandCodecStream(dest, source, static_cast<int32_t>(packed.size()), 0, codec_methods::kRle, progress);
    return dest.Data();
}

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(RleDecoder, UnitForms) {
    const uint8_t b = 'b';
    struct Case {
        const char* what;
        std::vector<uint8_t> packed, expected;
    } cases[] = {
        {"empty", {}, {}},
        {"run of five", {b, E, 5}, Repeat(b, 5)},
        {"run of three", {b, E, 3}, Repeat(b, 3)},
        {"two literals", {b, b}, {b, b}},
        {"escaped escape", {E, 0}, {E}},
        {"two escaped escapes", {E, 0, E, 0}, {E, E}},
        {"count one writes nothing", {b, E, 1}, {b}},
        {"leading run repeats zero", {E, 4}, {0, 0, 0}},
        {"run after escape repeats the escape", {b, E, 4, E, 3}, Cat({Repeat(b, 4), {E, E}})},
        {"split long run", {b, E, 255, b, E, 45}, Repeat(b, 300)},
        {"missing count reads as zero", {b, E}, {b, E}},
    };
    for (const auto& c : cases) EXPECT_EQ(Expand(c.packed), c.expected) << c.what;
}

TEST(RleDecoder, StopOnAUnitsFirstByteEndsAtOnce) {
    // 8192 literals fill the first chunk; the stop comes with the refill that
    // would deliver the next unit.
    std::vector<uint8_t> packed = Cat({Repeat('x', 8192), {'y', E, 9}});
    int calls = 0;
    auto out = Expand(packed, [&](int32_t& p) {
        if (++calls == 2) p = -1;
    });
    EXPECT_EQ(out, Repeat('x', 8192));
}

TEST(RleDecoder, StopOnACountByteWritesOne148AndEnds) {
    // The escape is the last byte of the first chunk; its count byte comes
    // with the stopped refill and reads as 0.
    std::vector<uint8_t> packed = Cat({Repeat('x', 8191), {E, 9, 'z', 'z'}});
    int calls = 0;
    auto out = Expand(packed, [&](int32_t& p) {
        if (++calls == 2) p = -1;
    });
    EXPECT_EQ(out, Cat({Repeat('x', 8191), {E}}));
}
