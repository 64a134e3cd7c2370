// Hand-made executable images for the tests of the setup block: a 64-bit
// ELF header and one empty section header placed so that the headers say
// the image ends at imageEnd, filled with bytes that hold no marker.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "format/payload_layout.h"

namespace testing_support {

inline std::vector<uint8_t> ElfImage(size_t fileSize, size_t imageEnd) {
    std::vector<uint8_t> b(std::max(fileSize, imageEnd));
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>("MZstub"[i % 6]);
    std::memset(b.data(), 0, 64);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    auto put = [&b](size_t at, uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    const uint64_t shoff = imageEnd - 64;
    put(40, shoff, 8);   // e_shoff
    put(52, 64, 2);      // e_ehsize
    put(58, 64, 2);      // e_shentsize
    put(60, 1, 2);       // e_shnum
    std::memset(b.data() + shoff, 0, 64);  // the null section
    b.resize(fileSize);
    return b;
}

// The setup32 note (format/stub_note_layout.h) at offset at, as a stub
// of that system and a test version carries it.
inline void PutStubNote(std::vector<uint8_t>& b, size_t at, const std::string& system = "linux") {
    const std::string note = std::string("SETUP32-STUB-NOTE:9.8.7 ") + system;
    std::memcpy(b.data() + at, note.c_str(), note.size() + 1);
}

inline void PutMarker(std::vector<uint8_t>& b, size_t at) {
    const auto m = payload_layout::Marker();
    std::memcpy(b.data() + at, m.data(), m.size());
}

// b with the marker at each offset of at, in that order.
inline std::vector<uint8_t> WithMarkers(std::vector<uint8_t> b, std::initializer_list<size_t> at) {
    for (size_t offset : at) PutMarker(b, offset);
    return b;
}

}  // namespace testing_support
