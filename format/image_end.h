// Where an executable image ends in its file, as the image's own headers
// give it. The block appended to a setup begins at or after this point, and
// the bootstrapper's scan starts here. The rule takes only bytes of the
// image, so it is the same on every system; each image format has its own
// reader beside the others (ELF here, PE in pe_image.h).
#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace setup_format {

// Whether bytes begin with the ELF signature (\x7F E L F).
bool IsElfImage(const uint8_t* data, size_t size);

// The end of the ELF image in stream (32- or 64-bit, either byte order):
// the largest end of the ELF header, the program header table, the section
// header table, any segment's file bytes and any section's file bytes.
// -1 when the stream holds no ELF image or its headers cannot be read.
int64_t ElfImageEnd(TStream& image);

// The end of the executable image in stream, of whichever format its bytes
// show: a Windows executable ("MZ", format/pe_image.h) or an ELF image.
// -1 for no image of a known format, or one whose headers do not hold
// together. The stream's position is not kept.
int64_t ImageEnd(TStream& image);

}  // namespace setup_format
