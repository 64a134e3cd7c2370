// Where a Windows executable's own image ends in its file: the end of the
// headers or of the last section's raw data, whichever lies further. The
// block of a setup is appended behind that point, and the bootstrapper starts
// its search there, so the search is behind every byte the image holds (its
// own copy of the marker among them). A signature that an author adds later
// goes behind everything, so the file's end is no guide.
//
// The image is read as plain bytes (PE32 and PE32+ alike); nothing here needs
// the platform's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/exceptions.h"
#include "platform/stream.h"

// The bytes are not a Windows executable, or one whose headers contradict
// themselves or the file's size.
class EInvalidImage : public Exception {
public:
    explicit EInvalidImage(const std::string& reason)
        : Exception("Not a valid Windows executable: " + reason) {}
};

namespace pe_image {

// The Machine field's values of the two machines setup32 is built for.
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;

// Whether bytes begin a Windows executable as far as its signatures go (MZ,
// and PE\0\0 where the DOS header points); machine receives the file
// header's Machine field. The rest of the headers is not checked: for that,
// see ImageEnd.
bool ReadMachine(const uint8_t* data, size_t size, uint16_t& machine);

// The whole file in memory.
int64_t ImageEnd(const uint8_t* data, size_t size);

// The file as a stream; reads only the headers and the section table. On
// success the stream's position is back where it was.
int64_t ImageEnd(TStream& file);

}  // namespace pe_image
