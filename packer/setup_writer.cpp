// Laying out setups (stub, block header, archive, payload) and finding the block again.
#include "packer/setup_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "archive/format.h"
#include "bootstrap/payload_layout.h"

namespace packer {

namespace layout = payload_layout;

namespace {
constexpr int64_t kInt32Max = 0x7FFFFFFF;
}

SetupBlock FindSetupBlock(TStream& file) {
    SetupBlock block;
    std::vector<uint8_t> buffer(layout::kChunkSize + 1);
    int64_t position = layout::kScanStart;
    for (bool first = true;; first = false) {
        file.SetPosition(position);
        int32_t n = file.Read(buffer.data(), layout::kChunkSize);
        if (n <= 0) {
            block.nothingRead = first;
            return block;
        }
        if (n < layout::kSmallestSearchedRead) return block;
        // Candidates up to n - 6; the next read starts 5 bytes before this
        // one's end, so the rest are tested there.
        for (int32_t p = 0; p + layout::kSmallestSearchedRead - 1 <= n; ++p) {
            if (std::memcmp(buffer.data() + p, layout::kMarker, layout::kMarkerLength) == 0) {
                block.found = true;
                block.markerOffset = position + p;
                break;
            }
        }
        if (block.found) break;
        position += n - layout::kChunkOverlap;
    }
    file.SetPosition(block.markerOffset + layout::kMarkerLength);
    uint8_t lengths[8] = {};
    file.Read(lengths, sizeof lengths);
    block.archiveLength = archive_format::GetI32(lengths);
    block.payloadLength = archive_format::GetI32(lengths + 4);
    block.payloadStart = block.markerOffset + layout::kBlockHeaderSize + block.archiveLength;
    return block;
}

void CheckStub(const std::vector<uint8_t>& stub) {
    if (static_cast<int64_t>(stub.size()) < layout::kScanStart)
        throw ESetupLayout("The stub is " + std::to_string(stub.size()) +
                           " bytes long, but the bootstrapper only searches from offset " +
                           std::to_string(layout::kScanStart) +
                           " on: a block appended to it would never be found");
    // Search the stub's tail followed by the block's own marker: the first
    // match must be the appended one.
    std::vector<uint8_t> tail(stub.begin() + layout::kScanStart, stub.end());
    tail.insert(tail.end(), layout::kMarker, layout::kMarker + layout::kMarkerLength);
    auto it = std::search(tail.begin(), tail.end(), layout::kMarker, layout::kMarker + layout::kMarkerLength);
    int64_t at = layout::kScanStart + (it - tail.begin());
    if (at != static_cast<int64_t>(stub.size()))
        throw ESetupLayout("The stub holds the marker \"" + std::string(layout::kMarker) + "\" at offset " +
                           std::to_string(at) + ", at or after the scan start " +
                           std::to_string(layout::kScanStart) +
                           ": the bootstrapper would take it for the appended block");
}

void CheckArchiveStart(TStream& archive) {
    uint8_t raw[archive_format::kArchiveHeaderSize];
    int64_t start = archive.Position();
    int32_t n = archive.Read(raw, sizeof raw);
    archive.SetPosition(start);
    if (n != static_cast<int32_t>(sizeof raw) ||
        std::memcmp(raw, archive_format::kSignature, sizeof archive_format::kSignature) != 0)
        throw ESetupLayout("Not an archive: it does not begin with the archive header");
    ArchiveHeader h;
    h.Decode(raw);
    if (h.ArchiveType != archive_format::kArchiveTypeMulti)
        throw ESetupLayout("Not a multi-file archive (archive type " + std::to_string(h.ArchiveType) + ")");
}

void WriteSetup(TStream& out, const std::vector<uint8_t>& stub, TStream& archive,
                int64_t archiveLength, TStream* payload, int64_t payloadLength) {
    CheckStub(stub);
    if (payload == nullptr) payloadLength = 0;
    if (archiveLength < 0 || archiveLength > kInt32Max)
        throw ESetupLayout("The archive is " + std::to_string(archiveLength) +
                           " bytes; the block holds at most 2147483647");
    if (payloadLength < 0 || payloadLength > kInt32Max)
        throw ESetupLayout("The payload is " + std::to_string(payloadLength) +
                           " bytes; the block holds at most 2147483647");
    // The bootstrapper keeps the payload's offset in a signed 32-bit field.
    int64_t payloadStart = static_cast<int64_t>(stub.size()) + layout::kBlockHeaderSize + archiveLength;
    if (payloadStart > kInt32Max)
        throw ESetupLayout("The payload would start at offset " + std::to_string(payloadStart) +
                           ", beyond the 2147483647 the bootstrapper can address");

    out.WriteBuffer(stub.data(), static_cast<int32_t>(stub.size()));
    uint8_t header[layout::kBlockHeaderSize];
    std::memcpy(header, layout::kMarker, layout::kMarkerLength);
    archive_format::PutI32(header + 5, static_cast<int32_t>(archiveLength));
    archive_format::PutI32(header + 9, static_cast<int32_t>(payloadLength));
    out.WriteBuffer(header, sizeof header);
    out.CopyFrom(archive, archiveLength);
    if (payload != nullptr) out.CopyFrom(*payload, payloadLength);
}

}  // namespace packer
