/*
 * Reads the setup's own block through one caller-owned buffer, first to verify it and then to copy
 * the archive out to a temporary file. Both passes move the bar and run the message loop after
 * each chunk, so an exception raised there leaves the function at once, with the bar as it stood.
 */
#include "bootstrap/staging.h"

#include <algorithm>

#include "format/payload_layout.h"
#include "format/seal.h"

namespace bootstrap {

namespace layout = payload_layout;

namespace {
constexpr int64_t kInt32Max = 0x7FFFFFFF;
}  // namespace

bool SealHolds(TStream& stream, const setup_format::TPayloadInfo& info, uint8_t* buffer, platform::TFormWindow& bar,
               platform::TApplication& app) {
    // The bar's range is 32-bit; a block of up to 4 GiB is counted in
    // units of 2^shift bytes.
    const int64_t total = setup_format::SealedLength(info);
    // A total of 3,000,000,000 bytes gives shift 1 and a bar range of 1,500,000,000.
    int shift = 0;
    while ((total >> shift) > 0x7FFFFFFF) ++shift;
    int64_t done = 0;
    // The range is set on the first chunk, so a check that delivers none leaves the bar untouched.
    bool started = false;
    const setup_format::TSealInfo seal = setup_format::CheckSeal(stream, info, buffer, layout::kChunkSize,
                                     [&](const uint8_t*, int32_t n) {
                                         if (!started) {
                                             bar.SetProgressMax(static_cast<int32_t>(total >> shift));
                                             started = true;
                                         }
                                         // The count stays in bytes and is shifted only for
                                         // display, so rounding does not add up over the chunks.
                                         done += n;
                                         bar.SetProgressPosition(static_cast<int32_t>(done >> shift));
                                         app.ProcessMessages();
                                     });
    if (started) {
        bar.SetProgressPosition(0);
        bar.SetProgressMax(100);
    }
    return seal.State != setup_format::TSealState::Bad;
}


std::string NewTempFileName(platform::TTempFiles& temp, const std::string& directory) {
    return temp.UniqueFileName(directory, "ZJW");
}

void StageArchive(TStream& stream, const setup_format::TPayloadInfo& info, uint8_t* buffer,
                  platform::TFormWindow& bar, platform::TApplication& app,
                  platform::TTempFiles& temp, const std::string& directory,
                  std::string& stagingPath) {
    bar.SetProgressMax(info.ArchiveLength);
    bar.SetProgressPosition(0);
    stagingPath = NewTempFileName(temp, directory);
    {
        TFileStream staging(stagingPath, TFileMode::fmCreate);
        // A length of zero or less skips the loop and leaves an empty file.
        int64_t remaining = info.ArchiveLength;
        while (remaining > 0) {
            int32_t n = stream.Read(buffer, layout::kChunkSize);
            if (n <= 0) throw EReadError();  // the file ended inside the archive
            bar.SetProgressPosition(static_cast<int32_t>(
                std::min<int64_t>(int64_t{bar.ProgressPosition()} + n, kInt32Max)));
            app.ProcessMessages();
            // Reads ask for a full chunk even at the end: for 70000 bytes the third read may
            // return 32000, of which 6000 are written. The stream can therefore end up beyond the
            // archive.
            staging.WriteBuffer(buffer, static_cast<int32_t>(std::min<int64_t>(n, remaining)));
            remaining -= n;
        }
    }
    bar.SetProgressMax(100);
}

}  // namespace bootstrap
