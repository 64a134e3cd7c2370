#include "format/image_end.h"

#include <algorithm>
#include <cstring>

#include "format/byte_order.h"
#include "format/pe_image.h"

namespace setup_format {

namespace {

// Reads count bytes at offset of a stream of size bytes; false when it
// holds fewer. Never seeks outside the stream: a header may name any
// offset, and some streams raise for a seek the file system refuses.
bool ReadAt(TStream& s, int64_t size, uint64_t offset, void* out, int32_t count) {
    if (size < 0 || offset > static_cast<uint64_t>(size) || static_cast<uint64_t>(count) > static_cast<uint64_t>(size) - offset) return false;
    if (s.Seek(static_cast<int64_t>(offset), TSeekOrigin::soBeginning) != static_cast<int64_t>(offset))
        return false;
    return s.Read(out, count) == count;
}

class ElfFields {
public:
    ElfFields(bool bigEndian) : big_(bigEndian) {}
    uint64_t Get(const uint8_t* p, int size) const {
        return big_ ? byte_order::LoadBigEndian(p, size) : byte_order::LoadLittleEndian(p, size);
    }

private:
    bool big_;
};

// a + b * c without wrapping; UINT64_MAX stands for "too far".
uint64_t EndOf(uint64_t offset, uint64_t count, uint64_t size) {
    if (size != 0 && count > UINT64_MAX / size) return UINT64_MAX;
    uint64_t len = count * size;
    return offset > UINT64_MAX - len ? UINT64_MAX : offset + len;
}

}  // namespace

bool IsElfImage(const uint8_t* data, size_t size) {
    return size >= 4 && data[0] == 0x7F && data[1] == 'E' && data[2] == 'L' && data[3] == 'F';
}

int64_t ElfImageEnd(TStream& image) {
    const int64_t fileSize = image.Size();
    uint8_t ident[64] = {};
    if (!ReadAt(image, fileSize, 0, ident, 16)) return -1;
    if (!IsElfImage(ident, 16)) return -1;
    const bool wide = ident[4] == 2;
    if (ident[4] != 1 && ident[4] != 2) return -1;
    if (ident[5] != 1 && ident[5] != 2) return -1;
    const ElfFields f(ident[5] == 2);
    const int32_t headerSize = wide ? 64 : 52;
    if (!ReadAt(image, fileSize, 0, ident, headerSize)) return -1;

    // Offsets of the header fields for the two classes.
    const uint64_t phoff = wide ? f.Get(ident + 32, 8) : f.Get(ident + 28, 4);
    const uint64_t shoff = wide ? f.Get(ident + 40, 8) : f.Get(ident + 32, 4);
    const int base = wide ? 52 : 40;  // e_ehsize
    const uint64_t ehsize = f.Get(ident + base, 2);
    const uint64_t phentsize = f.Get(ident + base + 2, 2);
    uint64_t phnum = f.Get(ident + base + 4, 2);
    const uint64_t shentsize = f.Get(ident + base + 6, 2);
    uint64_t shnum = f.Get(ident + base + 8, 2);

    const int32_t phWant = wide ? 56 : 32;
    const int32_t shWant = wide ? 64 : 40;
    if ((phnum != 0 && phentsize < static_cast<uint64_t>(phWant)) ||
        ((shnum != 0 || shoff != 0) && shentsize < static_cast<uint64_t>(shWant)))
        return -1;

    uint8_t entry[64];
    // Extended numbering: more than 0xFEFF sections or 0xFFFF segments keep
    // their counts in the first section header.
    if (shoff != 0 && (shnum == 0 || phnum == 0xFFFF)) {
        if (!ReadAt(image, fileSize, shoff, entry, shWant)) return -1;
        if (shnum == 0) shnum = wide ? f.Get(entry + 32, 8) : f.Get(entry + 20, 4);
        if (phnum == 0xFFFF) phnum = f.Get(entry + (wide ? 44 : 28), 4);
    }

    uint64_t end = std::max<uint64_t>(ehsize, static_cast<uint64_t>(headerSize));
    if (phnum != 0) end = std::max(end, EndOf(phoff, phnum, phentsize));
    if (shnum != 0) end = std::max(end, EndOf(shoff, shnum, shentsize));
    if (end > static_cast<uint64_t>(INT64_MAX)) return -1;
    // Tables that claim more than the file holds: a cut image. Its end lies
    // behind the file's, which the callers refuse; no need to read further.
    if (end > static_cast<uint64_t>(fileSize)) return static_cast<int64_t>(end);

    for (uint64_t i = 0; i < phnum; ++i) {
        if (!ReadAt(image, fileSize, phoff + i * phentsize, entry, phWant)) return -1;
        uint64_t off = wide ? f.Get(entry + 8, 8) : f.Get(entry + 4, 4);
        uint64_t filesz = wide ? f.Get(entry + 32, 8) : f.Get(entry + 16, 4);
        end = std::max(end, EndOf(off, 1, filesz));
    }
    constexpr uint64_t kShtNobits = 8;  // a section with no file bytes (.bss)
    for (uint64_t i = 0; i < shnum; ++i) {
        if (!ReadAt(image, fileSize, shoff + i * shentsize, entry, shWant)) return -1;
        uint64_t type = f.Get(entry + 4, 4);
        if (type == kShtNobits) continue;
        uint64_t off = wide ? f.Get(entry + 24, 8) : f.Get(entry + 16, 4);
        uint64_t size = wide ? f.Get(entry + 32, 8) : f.Get(entry + 20, 4);
        end = std::max(end, EndOf(off, 1, size));
    }
    if (end > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(end);
}

int64_t ImageEnd(TStream& image) {
    uint8_t magic[2] = {};
    if (!ReadAt(image, image.Size(), 0, magic, 2)) return -1;
    if (magic[0] == 'M' && magic[1] == 'Z') {
        try {
            return pe_image::ImageEnd(image);
        } catch (const EStreamError&) {
            return -1;
        } catch (const EInvalidImage&) {
            return -1;
        }
    }
    return ElfImageEnd(image);
}

}  // namespace setup_format
