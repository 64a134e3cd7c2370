// The bootstrapper's reading of its own block once the locator found it:
// the seal check and the staging of the archive, both counted on the bar
// with a turn of the message loop after every chunk.
#pragma once

#include <cstdint>
#include <string>

#include "format/payload.h"
#include "platform/app_window.h"
#include "platform/stream.h"
#include "platform/temp_files.h"

namespace bootstrap {

// The check of the seal: CheckSeal in chunks of the work buffer (which
// holds kWorkBufferSize bytes), the bar counting the bytes verified, with a
// turn of the message loop after each chunk. False when the seal is Bad;
// true when it is Good or Absent (a setup made before seals runs as ever).
bool SealHolds(TStream& stream, const setup_format::TPayloadInfo& info, uint8_t* buffer, platform::TFormWindow& bar,
               platform::TApplication& app);

// A new, empty, uniquely named file "ZJW<hex>.tmp" in directory.
std::string NewTempFileName(platform::TTempFiles& temp, const std::string& directory);

// Copies the archive from stream (standing on its first byte) into a new
// file made by NewTempFileName in directory, setting the bar's range to
// the archive's length and advancing it by the bytes read, with a turn of
// the message loop after every chunk; the bar's range is 100 again at the
// end. stagingPath is set as soon as the name is fixed, so that the caller
// can delete the file on every way out. A failed write raises EWriteError;
// a file that ends before the archive does raises EReadError.
void StageArchive(TStream& stream, const setup_format::TPayloadInfo& info, uint8_t* buffer,
                  platform::TFormWindow& bar, platform::TApplication& app,
                  platform::TTempFiles& temp, const std::string& directory,
                  std::string& stagingPath);

}  // namespace bootstrap
