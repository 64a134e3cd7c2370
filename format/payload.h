// The appended block: finding it in the bootstrapper's own executable and
// staging its archive into a file of its own. The packing tools use the same
// locator, so a setup they accept is one the bootstrapper finds.
#pragma once

#include <cstdint>
#include <string>

#include "platform/app_window.h"
#include "platform/stream.h"
#include "platform/temp_files.h"

namespace bootstrap {

struct TPayloadInfo {
    bool Found = false;
    bool NothingRead = false;     // the first read at the scan start yielded nothing
    int32_t MarkerOffset = 0;
    int32_t ArchiveLength = 0;
    int32_t PayloadLength = 0;
    int32_t PayloadStart = 0;     // MarkerOffset + 13 + ArchiveLength
};

// Scans stream from scanStart in reads of 32000 bytes that overlap by 5
// bytes; the first marker wins; a read of 6 bytes or fewer ends the scan.
// On a find the stream stands on the first archive byte. buffer holds at
// least kWorkBufferSize bytes. A marker beyond the 32-bit offsets of the
// block's fields is not found.
TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer, int64_t scanStart);

// The same, from the scan start of the image in stream (its ImageEnd); an
// image whose end cannot be determined yields nothing found.
TPayloadInfo FindPayload(TStream& stream, uint8_t* buffer);

// True when the block is whole: both lengths non-negative and the file at
// least as long as the marker, the archive and the payload together.
bool PayloadIsWhole(const TPayloadInfo& info, int64_t fileSize);

// A new, empty, uniquely named file "ZJW<hex>.tmp" in directory.
std::string NewTempFileName(platform::TTempFiles& temp, const std::string& directory);

// Copies the archive from stream (standing on its first byte) into a new
// file made by NewTempFileName in directory, setting the bar's range to
// the archive's length and advancing it by the bytes read, with a turn of
// the message loop after every chunk; the bar's range is 100 again at the
// end. stagingPath is set as soon as the name is fixed, so that the caller
// can delete the file on every way out. A failed write raises EWriteError;
// a file that ends before the archive does raises EReadError.
void StageArchive(TStream& stream, const TPayloadInfo& info, uint8_t* buffer,
                  platform::TFormWindow& bar, platform::TApplication& app,
                  platform::TTempFiles& temp, const std::string& directory,
                  std::string& stagingPath);

}  // namespace bootstrap
