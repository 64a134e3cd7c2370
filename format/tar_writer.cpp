// The tar writer (format/tar.h).
#include <algorithm>
#include <cstring>

#include "format/tar.h"
#include "format/tar_layout.h"

namespace tar {

using namespace tar_layout;

// --- writer -------------------------------------------------------------------

namespace {

// Printable ASCII: what a ustar field carries as it stands (anything else
// goes into a pax record, as UTF-8).
bool IsAscii(const std::string& s) {
    // An empty string passes, so a member without a link target needs no record for it. Bytes from
    // 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above 0x7E).
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// length - 1 octal digits, leading zeros, and a NUL (the caller sees that
// the value fits). By hand rather than through snprintf, whose MinGW form
// brings the floating-point formatter into the engine.
void Octal(uint8_t* field, size_t length, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    // Digits are filled from the right: 0644 in a field of 8 becomes "0000644" and the NUL. Digits
    // beyond the field would be dropped silently, hence the caller's check.
    for (size_t i = length - 1; i-- > 0; v >>= 3) field[i] = static_cast<uint8_t>('0' + (v & 7));
    field[length - 1] = 0;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
    // The length counts its own digits: grow it until it holds.
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    // With key "path" and a value of 91 bytes, body is 98: the length goes 99, then 100 (two
    // digits), then 101 (three digits), where it holds.
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// An ASCII stand-in for a name carried by a pax record, for readers that
// know no pax: at most limit bytes of it, others as '_'.
std::string AsciiStandIn(const std::string& name, size_t limit) {
    // The tail is kept rather than the head, so the last path component survives the cut. Each
    // byte of a UTF-8 sequence becomes its own '_', which leaves the length unchanged.
    std::string out = name.size() > limit ? name.substr(name.size() - limit) : name;
    for (char& c : out)
        if (c < 0x20 || c >= 0x7F) c = '_';
    return out;
}

}  // namespace

void TTarWriter::Put(const void* data, size_t count) {
    sink_.Write(data, count);
    // Counted only once the sink has taken the bytes; a write that raises leaves the count as it
    // was.
    written_ += static_cast<int64_t>(count);
}

// Builds the member's own block first, collecting in records whatever does not fit it. If there
// are any, an 'x' header, the records and their padding go out ahead of that block, because a pax
// extended header applies to the member after it.
void TTarWriter::Header(const std::string& name, const std::string& link, char type, uint32_t mode, int64_t size,
                        int64_t mtime) {
    if (fileLeft_ >= 0) throw Exception("tar writer: a member begun while " + fileName_ + " is still open");
    std::string records;
    uint8_t block[kBlockSize] = {};
    // The name: in the name field, or split at a '/' over prefix and name,
    // else in a pax record.
    bool placed = false;
    if (IsAscii(name)) {
        // A name of exactly 100 bytes fills the field with no NUL after it, which ustar allows.
        if (name.size() <= kNameLen) {
            std::memcpy(block + kName, name.data(), name.size());
            placed = true;
        } else {
            // Takes the first '/' that leaves at most 100 bytes behind it. For 150 bytes with
            // slashes at 30 and 60, the first leaves 119 and is passed over; the second leaves 89,
            // so 60 bytes go to prefix. The '/' itself is not stored, since readers put it back.
            for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
                if (slash > kPrefixLen) break;
                const size_t rest = name.size() - slash - 1;
                // A rest of 0 is a directory's trailing '/': splitting there would leave the name
                // field empty.
                if (rest == 0 || rest > kNameLen) continue;
                std::memcpy(block + kPrefix, name.data(), slash);
                std::memcpy(block + kName, name.data() + slash + 1, rest);
                placed = true;
                break;
            }
        }
    }
    if (!placed) {
        records += PaxRecord("path", name);
        const std::string standIn = AsciiStandIn(name, kNameLen);
        std::memcpy(block + kName, standIn.data(), standIn.size());
    }
    if (IsAscii(link) && link.size() <= kLinkLen) {
        std::memcpy(block + kLink, link.data(), link.size());
    } else {
        records += PaxRecord("linkpath", link);
        const std::string standIn = AsciiStandIn(link, kLinkLen);
        std::memcpy(block + kLink, standIn.data(), standIn.size());
    }
    // The record has the true size, while the field is capped at kOctal11, one byte short of 8
    // GiB.
    if (size > kOctal11) records += PaxRecord("size", std::to_string(size));
    if (mtime < 0 || mtime > kOctal11) records += PaxRecord("mtime", std::to_string(mtime));
    // Times before 1970 become 0 in the field; the record above keeps the real value.
    const int64_t fieldTime = std::clamp<int64_t>(mtime, 0, kOctal11);

    // Completes either block, the 'x' header or the member's own. It must run after the name and
    // link fields are filled, because the checksum covers the whole block.
    auto finish = [&](uint8_t* b, char t, uint32_t m, int64_t s) {
        Octal(b + kMode, 8, m & 07777);
        Octal(b + kUid, 8, 0);
        Octal(b + kGid, 8, 0);
        Octal(b + kSize, 12, std::min(s, kOctal11));
        Octal(b + kMTime, 12, fieldTime);
        b[kType] = static_cast<uint8_t>(t);
        std::memcpy(b + kMagic, "ustar\0", 6);
        std::memcpy(b + kVersion, "00", 2);
        Octal(b + kDevMajor, 8, 0);
        Octal(b + kDevMinor, 8, 0);
        // The checksum is defined with its own field read as eight spaces. The largest sum, 512 *
        // 255 = 130560, is 377000 in octal, so six digits are enough; a NUL and a space complete
        // the field.
        std::memset(b + kChksum, ' ', 8);
        int64_t sum = 0;
        for (int64_t i = 0; i < kBlockSize; ++i) sum += b[i];
        Octal(b + kChksum, 7, sum);
        b[kChksum + 7] = ' ';
    };

    if (!records.empty()) {
        uint8_t xblock[kBlockSize] = {};
        // Without a '/', npos + 1 wraps to 0 and the whole name is used. A directory's name ends
        // in '/', so its base is empty. "PaxHeader/" is 10 bytes, which leaves 90 of the field for
        // the base.
        const std::string base = name.substr(name.find_last_of('/') + 1);
        const std::string xname = "PaxHeader/" + AsciiStandIn(base, kNameLen - 10);
        std::memcpy(xblock + kName, xname.data(), xname.size());
        finish(xblock, 'x', 0644, static_cast<int64_t>(records.size()));
        Put(xblock, sizeof xblock);
        Put(records.data(), records.size());
        static const uint8_t zeros[kBlockSize] = {};
        Put(zeros, static_cast<size_t>(Padding(static_cast<int64_t>(records.size()))));
    }
    finish(block, type, mode, size);
    Put(block, sizeof block);
}

void TTarWriter::AddDirectory(const std::string& name, uint32_t mode, int64_t mtime) {
    // The added '/' counts towards the field: a directory name of 100 bytes becomes 101 and has to
    // be split or put in a record.
    Header(name + "/", "", '5', mode, 0, mtime);
}

void TTarWriter::BeginFile(const std::string& name, uint32_t mode, int64_t mtime, int64_t size) {
    if (size < 0 || size > kMaxMemberSize) throw Exception("tar writer: " + name + ": size out of range");
    // Header comes before fileLeft_ is set, since it refuses to run while a file is open; if it
    // raises, no file is left open.
    Header(name, "", '0', mode, size, mtime);
    // An empty file is open too, with 0 bytes owed, and still needs its EndFile.
    fileLeft_ = size;
    filePad_ = Padding(size);
    fileName_ = name;
}

void TTarWriter::WriteData(const void* data, size_t count) {
    // Checked before anything is written, so a chunk that is too long puts none of its bytes into
    // the stream.
    if (fileLeft_ < 0 || static_cast<int64_t>(count) > fileLeft_)
        throw Exception("tar writer: " + (fileLeft_ < 0 ? std::string("data with no file open")
                                                        : fileName_ + " grew while it was being packed"));
    Put(data, count);
    fileLeft_ -= static_cast<int64_t>(count);
}

void TTarWriter::EndFile() {
    // One test covers both errors: -1 means no file is open, above 0 means data is still owed.
    if (fileLeft_ != 0)
        throw Exception("tar writer: " + (fileLeft_ < 0 ? std::string("no file open")
                                                        : fileName_ + " shrank while it was being packed"));
    static const uint8_t zeros[kBlockSize] = {};
    // For 1000 bytes of data the padding is 24; for a multiple of 512 it is 0.
    Put(zeros, static_cast<size_t>(filePad_));
    fileLeft_ = -1;
}

void TTarWriter::AddHardLink(const std::string& name, const std::string& target, uint32_t mode, int64_t mtime) {
    Header(name, target, '1', mode, 0, mtime);
}

void TTarWriter::AddSymlink(const std::string& name, const std::string& target, int64_t mtime) {
    Header(name, target, '2', 0777, 0, mtime);
}

void TTarWriter::Finish() {
    if (fileLeft_ >= 0) throw Exception("tar writer: the archive ended while " + fileName_ + " is still open");
    // Two zero blocks, 1024 bytes, mark the end of a tar archive.
    static const uint8_t zeros[2 * kBlockSize] = {};
    Put(zeros, sizeof zeros);
}

}  // namespace tar
