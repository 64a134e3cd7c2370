#include "format/payload.h"

#include <algorithm>

#include "format/image_end.h"
#include "format/payload_layout.h"

namespace bootstrap {

namespace layout = payload_layout;

namespace {
int32_t GetI32(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}
constexpr int64_t kInt32Max = 0x7FFFFFFF;
}  // namespace

TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer, int64_t scanStart) {
    TPayloadInfo info;
    const auto marker = layout::Marker();
    int64_t position = scanStart;
    int64_t markerOffset = 0;
    for (bool first = true;; first = false) {
        stream.SetPosition(position);
        int32_t n = stream.Read(buffer, layout::kChunkSize);
        if (n <= 0) {
            info.NothingRead = first;
            return info;
        }
        if (n < layout::kSmallestSearchedRead) return info;
        for (int32_t p = 0; p <= n - (layout::kSmallestSearchedRead - 1); ++p) {
            int i = 0;
            while (i < layout::kMarkerLength && buffer[p + i] == marker[i]) ++i;
            if (i == layout::kMarkerLength) {
                info.Found = true;
                markerOffset = position + p;
                break;
            }
        }
        if (info.Found) break;
        position += n - layout::kChunkOverlap;
    }
    if (markerOffset > kInt32Max - layout::kBlockHeaderSize) {
        info.Found = false;  // its offsets would not fit the block's fields
        return info;
    }
    info.MarkerOffset = static_cast<int32_t>(markerOffset);
    stream.SetPosition(markerOffset + layout::kMarkerLength);
    // Lengths cut short by the end of the file keep zero high bytes.
    uint8_t lengths[8] = {};
    stream.Read(lengths, 4);
    stream.Read(lengths + 4, 4);
    info.ArchiveLength = GetI32(lengths);
    info.PayloadLength = GetI32(lengths + 4);
    int64_t payloadStart = stream.Position() + info.ArchiveLength;
    info.PayloadStart = static_cast<int32_t>(std::clamp<int64_t>(payloadStart, INT32_MIN, kInt32Max));
    return info;
}

TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer) {
    int64_t start = ImageEnd(stream);
    if (start < 0) return TPayloadInfo{};
    return FindPayload(stream, buffer, start);
}

bool PayloadIsWhole(const TPayloadInfo& info, int64_t fileSize) {
    if (!info.Found || info.ArchiveLength < 0 || info.PayloadLength < 0) return false;
    int64_t end = int64_t{info.MarkerOffset} + layout::kBlockHeaderSize + info.ArchiveLength +
                  info.PayloadLength;
    return int64_t{info.MarkerOffset} + layout::kBlockHeaderSize + info.ArchiveLength <= kInt32Max &&
           end <= fileSize;
}

std::string NewTempFileName(platform::TTempFiles& temp, const std::string& directory) {
    return temp.UniqueFileName(directory, "ZJW");
}

void StageArchive(TStream& stream, const TPayloadInfo& info, uint8_t* buffer,
                  platform::TFormWindow& bar, platform::TApplication& app,
                  platform::TTempFiles& temp, const std::string& directory,
                  std::string& stagingPath) {
    bar.SetProgressMax(info.ArchiveLength);
    bar.SetProgressPosition(0);
    stagingPath = NewTempFileName(temp, directory);
    {
        TFileStream staging(stagingPath, TFileMode::fmCreate);
        int64_t remaining = info.ArchiveLength;
        while (remaining > 0) {
            int32_t n = stream.Read(buffer, layout::kChunkSize);
            if (n <= 0) throw EReadError();  // the file ended inside the archive
            bar.SetProgressPosition(static_cast<int32_t>(
                std::min<int64_t>(int64_t{bar.ProgressPosition()} + n, kInt32Max)));
            app.ProcessMessages();
            staging.WriteBuffer(buffer, static_cast<int32_t>(std::min<int64_t>(n, remaining)));
            remaining -= n;
        }
    }
    bar.SetProgressMax(100);
}

}  // namespace bootstrap
