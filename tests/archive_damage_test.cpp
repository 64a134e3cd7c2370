// Damaged archives end in one of the component's errors or in success, never
// in a crash, a hang or an unexpected exception type. Fixed seeds, so every
// run checks the same inputs; the sanitizer build makes out-of-bounds
// accesses fail loudly.
#include <gtest/gtest.h>

#include <random>

#include "archive/quarry.h"
#include "fuzz/extract_sandbox.h"
#include "packer/encoders.h"
#include "tests/support/test_support.h"

using namespace testing_support;

namespace {

TestMember Packed(const std::string& name, const std::vector<uint8_t>& content, uint8_t method) {
    TestMember m = StoredMember(name, content);
    m.method = method;
    switch (method) {
        case 1: m.packed = PackRle(content.data(), content.size()); break;
        case 2: m.packed = PackLzh(content.data(), content.size()); break;
        case 4: m.packed = PackLh5(content.data(), content.size()); break;
        default: break;
    }
    return m;
}

std::vector<uint8_t> SampleContent(size_t n, uint32_t seed) {
    std::string s;
    std::mt19937 rng(seed);
    const char* words[] = {"setup ", "engine ", "script ", "language ", "\r\n", "payload "};
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return Bytes(s);
}

}  // namespace

TEST(DamagedArchives, EndInTheComponentsErrorsOrSuccess) {
    auto image = BuildArchive({Packed("a.txt", SampleContent(5000, 1), 4), Packed("b.txt", SampleContent(3000, 2), 2),
                               Packed("c.bin", RandomBytes(700, 3), 1), Packed("d\\e.txt", SampleContent(900, 4), 0)},
                              "LH5");
    std::mt19937 rng(20261215);
    int succeeded = 0, refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::vector<uint8_t> damaged = image;
        switch (rng() % 4) {
            case 0:  // a few flipped bytes anywhere
                for (int k = 1 + rng() % 4; k > 0; --k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
                break;
            case 1:  // cut short
                damaged.resize(rng() % damaged.size());
                break;
            case 2:  // a header field set to an extreme
                byte_order::PutI32(damaged.data() + 21 + 8 + 4 * (rng() % 2),
                                       static_cast<int32_t>(rng() % 2 ? -static_cast<int32_t>(rng() % 100) : rng() % 4096));
                break;
            default:  // a run of random bytes inside the members
                for (size_t at = 21 + rng() % (damaged.size() - 21), k = 0; k < 16 && at < damaged.size(); ++k, ++at)
                    damaged[at] = static_cast<uint8_t>(rng());
                break;
        }
        TQuarry scanner;
        if (!ClaimsAtMost(scanner, damaged, 1 << 20)) continue;

        TQuarry q;
        q.TestOnly = true;
        TMemoryStream stream(damaged);
        try {
            q.ExpandArchive(stream, nullptr);
            ++succeeded;
        } catch (const Exception& e) {
            EXPECT_FALSE(std::string(e.what()).empty());
            ++refused;
        }
    }
    // Both outcomes occur, so the damage reaches the decoders and the checks.
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(refused, 0);
}
