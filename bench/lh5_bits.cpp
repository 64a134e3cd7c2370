// Where the bits of an LH5 stream go: block headers, literals, match
// lengths, position classes and the positions' plain extra bits; and how
// small the same symbols would be under ideal coding (each block's own
// symbol statistics at their entropy, headers free): a floor that no choice
// of codes for these blocks reaches.
//
// usage: lh5_bits STREAM EXPANDED_SIZE
//   STREAM is a raw -lh5- stream (no archive header), EXPANDED_SIZE the
//   size it expands to. Used by bench/compare.sh to show our streams beside
//   jlha's. It reads the stream on its own, bit by bit, so that a mistake in
//   the decoder's fast tables cannot hide here.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/lh5_constants.h"

namespace {

using namespace lh5;

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& data) : data_(data) {}

    uint32_t Bit() {
        if (pos_ / 8 >= data_.size()) throw std::runtime_error("the stream ends before its last symbol");
        const uint32_t b = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    uint32_t Get(int n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | Bit();
        return v;
    }
    uint64_t Position() const { return pos_; }

private:
    const std::vector<uint8_t>& data_;
    uint64_t pos_ = 0;
};

// A canonical code read one bit at a time: shorter codes first, equal
// lengths in symbol order.
class Code {
public:
    void SetSingle(uint32_t symbol) { single_ = static_cast<int>(symbol); }

    void SetLengths(const std::vector<int>& lengths) {
        single_ = -1;
        byLength_.assign(kMaxCodeLen + 1, {});
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] > 0) byLength_[static_cast<size_t>(lengths[s])].push_back(static_cast<int>(s));
    }

    // The symbol, and in *bits the code's length.
    int Decode(BitReader& r, int* bits) const {
        if (single_ >= 0) {
            *bits = 0;
            return single_;
        }
        uint32_t code = 0, first = 0;
        for (int len = 1; len <= kMaxCodeLen; ++len) {
            code = (code << 1) | r.Bit();
            const auto& symbols = byLength_[static_cast<size_t>(len)];
            if (code - first < symbols.size()) {
                *bits = len;
                return symbols[code - first];
            }
            first = (first + static_cast<uint32_t>(symbols.size())) << 1;
        }
        throw std::runtime_error("a code that no symbol has");
    }

private:
    int single_ = -1;
    std::vector<std::vector<int>> byLength_;
};

// A pre-tree or position length list: a count, then 3-bit lengths (7 and up
// continued in unary), with a 2-bit zero run after index `special`.
void ReadLengthList(BitReader& r, Code& code, int n, int nbit, int special) {
    const uint32_t count = r.Get(nbit);
    if (count == 0) {
        const uint32_t s = r.Get(nbit);
        if (s >= static_cast<uint32_t>(n)) throw std::runtime_error("a single symbol outside its alphabet");
        code.SetSingle(s);
        return;
    }
    if (count > static_cast<uint32_t>(n)) throw std::runtime_error("a length list longer than its alphabet");
    std::vector<int> lengths(static_cast<size_t>(n), 0);
    for (uint32_t i = 0; i < count;) {
        int len = static_cast<int>(r.Get(3));
        if (len == 7)
            while (r.Bit())
                if (++len > kMaxCodeLen) throw std::runtime_error("a code length above 16");
        lengths[i++] = len;
        if (static_cast<int>(i) == special) i += r.Get(2);
    }
    code.SetLengths(lengths);
}

struct Totals {
    uint64_t blocks = 0, headerBits = 0;
    uint64_t literals = 0, literalBits = 0;
    uint64_t matches = 0, matchBytes = 0, lengthBits = 0, classBits = 0, extraBits = 0;
    double idealBits = 0;  // symbols at each block's entropy, plus the extra bits
};

double EntropyBits(const std::vector<uint64_t>& counts) {
    uint64_t total = 0;
    for (uint64_t c : counts) total += c;
    double bits = 0;
    for (uint64_t c : counts)
        if (c) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(total));
    return bits;
}

Totals Walk(const std::vector<uint8_t>& stream, uint64_t expanded) {
    BitReader r(stream);
    Totals t;
    uint64_t out = 0;
    while (out < expanded) {
        const uint64_t start = r.Position();
        uint32_t count = r.Get(16);
        if (count == 0) count = kMaxBlockSymbols + 1;
        Code pre, c, p;
        ReadLengthList(r, pre, NT, TBIT, kPreTreeSpecial);
        const uint32_t cCount = r.Get(CBIT);
        if (cCount == 0) {
            const uint32_t s = r.Get(CBIT);
            if (s >= static_cast<uint32_t>(NC)) throw std::runtime_error("a single symbol outside its alphabet");
            c.SetSingle(s);
        } else {
            if (cCount > static_cast<uint32_t>(NC)) throw std::runtime_error("a length list longer than its alphabet");
            std::vector<int> lengths(NC, 0);
            for (uint32_t i = 0; i < cCount;) {
                int bits;
                const int s = pre.Decode(r, &bits);
                if (s == 0) i += 1;
                else if (s == 1) i += r.Get(4) + 3;
                else if (s == 2) i += r.Get(CBIT) + 20;
                else lengths[i++] = s - 2;
            }
            c.SetLengths(lengths);
        }
        ReadLengthList(r, p, NP, PBIT, -1);
        t.blocks++;
        t.headerBits += r.Position() - start;

        std::vector<uint64_t> cCounts(NC, 0), pCounts(NP, 0);
        for (uint32_t i = 0; i < count && out < expanded; ++i) {
            int bits;
            const int s = c.Decode(r, &bits);
            cCounts[static_cast<size_t>(s)]++;
            if (s < kFirstLengthSymbol) {
                t.literals++;
                t.literalBits += static_cast<uint64_t>(bits);
                out++;
                continue;
            }
            const int length = s - kFirstLengthSymbol + kMinMatch;
            t.matches++;
            t.matchBytes += static_cast<uint64_t>(length);
            t.lengthBits += static_cast<uint64_t>(bits);
            out += static_cast<uint64_t>(length);
            const int cls = p.Decode(r, &bits);
            pCounts[static_cast<size_t>(cls)]++;
            t.classBits += static_cast<uint64_t>(bits);
            if (cls > 1) {
                r.Get(cls - 1);
                t.extraBits += static_cast<uint64_t>(cls - 1);
            }
        }
        t.idealBits += EntropyBits(cCounts) + EntropyBits(pCounts);
    }
    t.idealBits += static_cast<double>(t.extraBits);
    return t;
}

std::vector<uint8_t> ReadFile(const char* path) {  // errors name no path: main adds it
    FILE* f = std::fopen(path, "rb");
    if (!f) throw std::runtime_error(std::strerror(errno));
    std::vector<uint8_t> data;
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    const bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) throw std::runtime_error("read error");
    return data;
}

void Row(const char* what, uint64_t bits, uint64_t total, const std::string& more) {
    std::printf("  %-22s %11llu bits %6.2f%%  %s\n", what, static_cast<unsigned long long>(bits),
                100.0 * static_cast<double>(bits) / static_cast<double>(total), more.c_str());
}

std::string Format(const char* format, double a, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: lh5_bits STREAM EXPANDED_SIZE\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long long expanded = std::strtoull(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0') {
        std::fprintf(stderr, "lh5_bits: '%s' is not a size\n", argv[2]);
        return 2;
    }
    try {
        const std::vector<uint8_t> stream = ReadFile(argv[1]);
        const Totals t = Walk(stream, expanded);
        const uint64_t total = stream.size() * uint64_t{8};
        std::printf("%s: %zu bytes, %llu blocks\n", argv[1], stream.size(), static_cast<unsigned long long>(t.blocks));
        Row("block headers", t.headerBits, total, Format("%.0f bits a block", static_cast<double>(t.headerBits) / static_cast<double>(t.blocks)));
        Row("literals", t.literalBits, total, Format("%.0f literals, %.2f bits each", static_cast<double>(t.literals), static_cast<double>(t.literalBits) / static_cast<double>(std::max<uint64_t>(t.literals, 1))));
        Row("match lengths", t.lengthBits, total, Format("%.0f matches, %.2f bytes each", static_cast<double>(t.matches), static_cast<double>(t.matchBytes) / static_cast<double>(std::max<uint64_t>(t.matches, 1))));
        Row("position classes", t.classBits, total, "");
        Row("position extra bits", t.extraBits, total, "");
        std::printf("  ideal coding of these symbols, headers free: %.0f bytes (%.4f of the stream)\n", t.idealBits / 8,
                    t.idealBits / static_cast<double>(total));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lh5_bits: %s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
