// libFuzzer target for the search of the appended block and the seal check
// on arbitrary executables. See fuzz/README.md.
//
// Input: the executable's bytes. The locator runs from the image's end (as
// the bootstrapper does) and from offset 0; for a whole block the seal is
// checked. Every run must end normally, with a find inside the file, and a
// Good seal only where the trailer's CRC is the block's.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "format/seal_layout.h"
#include "platform/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    for (bool fromImageEnd : {true, false}) {
        TMemoryStream exe(bytes);
        const setup_format::TPayloadInfo info =
            fromImageEnd ? setup_format::FindPayload(exe, buffer.data()) : setup_format::FindPayload(exe, buffer.data(), 0);
        if (!info.Found) continue;
        if (info.MarkerOffset < 0 || static_cast<size_t>(info.MarkerOffset) + payload_layout::kMarkerLength > size)
            std::abort();
        if (!setup_format::PayloadIsWhole(info, exe.Size())) continue;
        int64_t counted = 0;
        const setup_format::TSealInfo seal =
            setup_format::CheckSeal(exe, info, buffer.data(), payload_layout::kChunkSize,
                                 [&](const uint8_t*, int32_t n) { counted += n; });
        if (seal.State == setup_format::TSealState::Absent) continue;
        if (seal.TrailerDamaged) {
            if (seal.State != setup_format::TSealState::Bad || counted != 0) std::abort();
            continue;
        }
        // The CRC was computed over exactly the block, and agrees with zlib's.
        const int64_t length = setup_format::SealedLength(info);
        if (counted != length) std::abort();
        const uLong crc = crc32(0, bytes.data() + info.MarkerOffset, static_cast<uInt>(length));
        if (crc != seal.Computed) std::abort();
        if ((seal.State == setup_format::TSealState::Good) != (seal.Stored == seal.Computed)) std::abort();
    }
    return 0;
}
