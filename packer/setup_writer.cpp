// Laying out setups (stub, block header, archive, payload) and finding the block again.
#include "packer/setup_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "format/archive_format.h"
#include "format/image_end.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "format/seal_layout.h"

namespace packer {

namespace layout = payload_layout;

namespace {
// Writes a setup in one forward pass and checks its parts beforehand. WriteSetup runs CheckStub
// and its own length checks before the first byte goes out, so a rejected input leaves the output
// untouched. It then sends block header, archive and payload through one running CRC, which the
// optional trailer stores. CheckArchiveStart is not called from WriteSetup; a caller that wants it
// runs it first, and the archive's position is put back for the writing.
constexpr int64_t kInt32Max = 0x7FFFFFFF;
}

void CheckStub(const std::vector<uint8_t>& stub) {
    // The stub followed by the header of the block make-setup appends, read
    // by the bootstrapper's own locator: it must find that header.
    std::vector<uint8_t> probe(stub);
    const auto marker = layout::Marker();
    probe.insert(probe.end(), marker.begin(), marker.end());
    // Both length fields stay zero, as the probe only needs a header to be found, not a block with
    // contents.
    probe.resize(probe.size() + 8, 0);
    TMemoryStream image(std::move(probe));
    const int64_t imageEnd = setup_format::ImageEnd(image);
    if (imageEnd < 0)
        throw ESetupLayout("Not an executable image whose headers give its end: the bootstrapper "
                           "could not tell where to search for the appended block");
    if (imageEnd > static_cast<int64_t>(stub.size()))
        throw ESetupLayout("The image's headers say it ends at offset " + std::to_string(imageEnd) +
                           ", behind the file's " + std::to_string(stub.size()) + " bytes: the stub is cut short");
    std::vector<uint8_t> buffer(layout::kWorkBufferSize);
    setup_format::TPayloadInfo found = setup_format::FindPayload(image, buffer.data(), imageEnd);
    // Bytes behind the image's end are allowed as long as the first marker found is the appended
    // one. With an end of 1000 and a stub of 1200 bytes, the marker must turn up at 1200; one at
    // 1100 is refused.
    if (!found.Found || found.MarkerOffset != static_cast<int64_t>(stub.size()))
        throw ESetupLayout("The stub holds the marker at offset " + std::to_string(found.MarkerOffset) +
                           ", at or behind its image's end " + std::to_string(imageEnd) +
                           ": the bootstrapper would take it for the appended block");
}

void CheckArchiveStart(TStream& archive) {
    uint8_t raw[archive_format::kArchiveHeaderSize];
    int64_t start = archive.Position();
    int32_t n = archive.Read(raw, sizeof raw);
    // Restored before the checks can raise, so the caller gets the stream back where it was on
    // failure too.
    archive.SetPosition(start);
    // The length is tested first, so a short read never has its unfilled bytes compared.
    if (n != static_cast<int32_t>(sizeof raw) ||
        std::memcmp(raw, archive_format::kSignature, sizeof archive_format::kSignature) != 0)
        throw ESetupLayout("Not an archive: it does not begin with the archive header");
    ArchiveHeader h;
    h.Decode(raw);
    if (h.ArchiveType != archive_format::kArchiveTypeMulti)
        throw ESetupLayout("Not a multi-file archive (archive type " + std::to_string(h.ArchiveType) + ")");
}

void WriteSetup(TStream& out, const std::vector<uint8_t>& stub, TStream& archive,
                int64_t archiveLength, TStream* payload, int64_t payloadLength, bool seal) {
    CheckStub(stub);
    // Without a payload the header must say 0, whatever length the caller passed.
    if (payload == nullptr) payloadLength = 0;
    if (archiveLength < 0 || archiveLength > kInt32Max)
        throw ESetupLayout("The archive is " + std::to_string(archiveLength) +
                           " bytes; the block holds at most 2147483647");
    if (payloadLength < 0 || payloadLength > kInt32Max)
        throw ESetupLayout("The payload is " + std::to_string(payloadLength) +
                           " bytes; the block holds at most 2147483647");
    // The bootstrapper keeps the payload's offset in a signed 32-bit field.
    int64_t payloadStart = static_cast<int64_t>(stub.size()) + layout::kBlockHeaderSize + archiveLength;
    // Both lengths can fit while their sum with the stub does not: an archive of 2147483647 bytes
    // passes the check above, yet the stub and header push the payload's start past the limit.
    // This also bounds the stub's size, so the narrowing cast in the write below loses nothing.
    if (payloadStart > kInt32Max)
        throw ESetupLayout("The payload would start at offset " + std::to_string(payloadStart) +
                           ", beyond the 2147483647 the bootstrapper can address");

    out.WriteBuffer(stub.data(), static_cast<int32_t>(stub.size()));
    uint8_t header[layout::kBlockHeaderSize];
    const auto marker = layout::Marker();
    std::memcpy(header, marker.data(), layout::kMarkerLength);
    byte_order::PutI32(header + 5, static_cast<int32_t>(archiveLength));
    byte_order::PutI32(header + 9, static_cast<int32_t>(payloadLength));
    // Everything from the marker on goes through the seal's CRC on its way out.
    std::vector<uint8_t> buffer(layout::kChunkSize);
    const auto write = [&out](const uint8_t* data, int32_t n) { out.WriteBuffer(data, n); };
    TMemoryStream headerStream(std::vector<uint8_t>(header, header + sizeof header));
    // The CRC starts at 0 and each call continues from the previous result, giving one value over
    // header, archive and payload in file order. The stub was written directly and is not covered.
    uint32_t crc = setup_format::Crc32OfStream(headerStream, sizeof header, buffer.data(), layout::kChunkSize, 0, write);
    crc = setup_format::Crc32OfStream(archive, archiveLength, buffer.data(), layout::kChunkSize, crc, write);
    if (payload != nullptr)
        crc = setup_format::Crc32OfStream(*payload, payloadLength, buffer.data(), layout::kChunkSize, crc, write);
    if (seal) {
        // Written past the CRC because it carries the finished value; the header's two lengths do
        // not count it.
        const auto trailer = seal_layout::Trailer(crc);
        out.WriteBuffer(trailer.data(), seal_layout::kTrailerSize);
    }
}

}  // namespace packer
