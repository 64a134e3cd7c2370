// The tar reader (format/tar.h); the writer is format/tar_writer.cpp, so
// that the engines, which only read, do not carry it.
#include "format/tar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "format/tar_layout.h"

namespace tar {

using namespace tar_layout;

namespace {

// Size of the reader's own buffer and of the pieces ReadThrough asks for. Fill lets a request of
// at least this size pass by an empty buffer.
constexpr size_t kBufferSize = 64 * 1024;

// A field's text up to its first NUL (a full field has none).
std::string FieldText(const uint8_t* block, size_t at, size_t length) {
    // strnlen stops at the field's end, so a name that fills its field does not run on into the
    // next one.
    const char* p = reinterpret_cast<const char*>(block + at);
    return std::string(p, strnlen(p, length));
}

// A numeric field: octal digits, blank- or NUL-padded either side, or GNU's
// base-256 form (first byte's top bit set). Empty reads as 0. Returns "" on
// success, else what is wrong.
std::string ParseNumber(const uint8_t* field, size_t length, int64_t& value) {
    value = 0;
    if (field[0] & 0x80) {
        // The second bit from the top is the sign in the base-256 form. With both marker bits off,
        // six bits of the first byte remain as the number's highest.
        if (field[0] & 0x40) return "a negative number";
        uint64_t v = field[0] & 0x3F;
        for (size_t i = 1; i < length; ++i) {
            // Checked before the shift, so that eight more bits still fit an int64_t. A field of
            // 0x80, zeros, then 0x01 0x00 gives 256.
            if (v > (uint64_t(std::numeric_limits<int64_t>::max()) >> 8)) return "a number too large";
            v = (v << 8) | field[i];
        }
        value = static_cast<int64_t>(v);
        return "";
    }
    size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    // An empty field (blanks, NULs) reads as 0.
    if (i == length || field[i] == 0) {
        // Past the leading blanks nothing but blanks and NULs may follow; a digit after a NUL is
        // an error, not a value.
        for (; i < length; ++i)
            if (field[i] != ' ' && field[i] != 0) return "no octal number";
        return "";
    }
    bool digits = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // Up to this bound a shift by three bits plus a digit of at most 7 still fits. "0000644"
        // comes out as 6*64 + 4*8 + 4 = 420.
        if (value > (std::numeric_limits<int64_t>::max() >> 3)) return "a number too large";
        value = (value << 3) | (field[i] - '0');
        digits = true;
    }
    for (; i < length; ++i)
        if (field[i] != ' ' && field[i] != 0) return "no octal number";
    return digits ? "" : "no octal number";
}

// Next has to ask this before ChecksumHolds: a zero block stores the checksum 0, but its sum is
// 256 (eight blanks of 32), so it would be refused as damaged.
bool AllZero(const uint8_t* block) {
    for (int64_t i = 0; i < kBlockSize; ++i)
        if (block[i] != 0) return false;
    return true;
}

// The header's checksum holds: the sum of its bytes with the checksum field
// taken as blanks (unsigned, as POSIX; signed, as some old tars wrote).
bool ChecksumHolds(const uint8_t* block, std::string& why) {
    // On failure why gets the text for Fail; on success it is left alone.
    int64_t stored = 0;
    const std::string bad = ParseNumber(block + kChksum, 8, stored);
    if (!bad.empty()) {
        why = "not a tar header (its checksum field holds " + bad + ")";
        return false;
    }
    int64_t unsignedSum = 0, signedSum = 0;
    for (int64_t i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= int64_t(kChksum) && i < int64_t(kChksum + 8);
        // The writer could not know the sum while forming it, so its own eight bytes count as
        // blanks.
        const uint8_t b = inField ? ' ' : block[i];
        unsignedSum += b;
        // The two sums part only at bytes from 0x80 up, by 256 for each such byte, so a plain
        // ASCII header gives the same sum both ways.
        signedSum += static_cast<int8_t>(b);
    }
    if (stored == unsignedSum || stored == signedSum) return true;
    why = "not a tar header, or a damaged one (bad header checksum)";
    return false;
}

// Takes unsigned decimal digits and, if allowed, a fraction that is checked and cut off:
// "1700000000.25" gives 1700000000. A sign, an empty text or a leading '.' returns false.
bool Decimal(const std::string& text, int64_t& value, bool allowFraction) {
    value = 0;
    size_t i = 0;
    if (text.empty()) return false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Leaves room for the next step whatever its digit, so value * 10 + 9 cannot overflow.
        if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return false;
        value = value * 10 + (text[i] - '0');
    }
    if (i == 0) return false;
    if (i < text.size() && allowFraction && text[i] == '.') {
        for (++i; i < text.size(); ++i)
            if (text[i] < '0' || text[i] > '9') return false;
    }
    return i == text.size();
}

// Pax records: "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
struct TPaxValues {
    // The flags tell a value that was given from one that was not, since an empty path or a size
    // of 0 says nothing by itself.
    bool hasPath = false, hasLink = false, hasSize = false, hasMTime = false;
    std::string path, link;
    int64_t size = 0, mtime = 0;
};

// Returns "" on success, else the end of a sentence that Next puts behind "an extended header
// with". Keys not named here are passed over, and a repeated key takes its last value.
std::string ParsePax(const std::string& data, TPaxValues& values) {
    size_t at = 0;
    while (at < data.size()) {
        // Padding some writers leave after the last record.
        if (data[at] == '\0') {
            if (data.find_first_not_of('\0', at) != std::string::npos) return "a NUL byte between its records";
            break;
        }
        size_t space = at;
        int64_t length = 0;
        while (space < data.size() && data[space] >= '0' && data[space] <= '9') {
            // Stops a long run of digits before length can overflow; a length beyond the data is
            // wrong in any case.
            if (length > int64_t(data.size())) return "a record whose length runs past its header";
            length = length * 10 + (data[space] - '0');
            ++space;
        }
        if (space == at || space >= data.size() || data[space] != ' ') return "a record without its length";
        // The length has to exceed its own digits and the blank, and end within the data. For "11
        // path=ab\n" space is 2 and length 11, so the record must be longer than 3 bytes.
        if (length <= int64_t(space - at + 1) || length > int64_t(data.size() - at))
            return "a record whose length does not hold (" + std::to_string(length) + " bytes)";
        const size_t end = at + static_cast<size_t>(length);
        if (data[end - 1] != '\n') return "a record whose length does not hold (no newline at its end)";
        // Cut by the length, not by looking for a newline, so a value may hold newlines itself. In
        // "11 path=ab\n" this takes 7 bytes from offset 3: "path=ab".
        const std::string record = data.substr(space + 1, end - 1 - (space + 1));
        // The first '=' ends the key; later ones belong to the value.
        const size_t eq = record.find('=');
        if (eq == std::string::npos || eq == 0) return "a record without a key";
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path" || key == "linkpath") {
            if (value.find('\0') != std::string::npos) return "a name holding a NUL byte";
            if (value.size() > kMaxNameLength) return "a name longer than " + std::to_string(kMaxNameLength) + " bytes";
            (key == "path" ? values.hasPath : values.hasLink) = true;
            (key == "path" ? values.path : values.link) = value;
        } else if (key == "size") {
            // No fraction here: the size decides where the next header is looked for.
            if (!Decimal(value, values.size, false) || values.size > kMaxMemberSize) return "a size out of range";
            values.hasSize = true;
        } else if (key == "mtime") {
            if (!Decimal(value, values.mtime, true)) return "an mtime out of range ('" + value + "')";
            values.hasMTime = true;
        } else if (key.compare(0, 11, "GNU.sparse.") == 0) {
            // The data of a sparse member is not the file's plain content, so it is refused rather
            // than unpacked wrong.
            return "a sparse file, which this reader does not take";
        }
        at = end;
    }
    return "";
}

}  // namespace

size_t TStreamSource::Read(void* buffer, size_t count) {
    // The stream counts in int32_t, so one read is cut to 2^30 bytes. Callers have to take short
    // reads anyway; 0 means the end.
    const int32_t n = stream_.Read(buffer, static_cast<int32_t>(std::min<size_t>(count, 1 << 30)));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void TStreamSink::Write(const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        // Unlike a read, a write has to take everything, so larger buffers go out in pieces of up
        // to 2^30 bytes.
        const size_t n = std::min<size_t>(count, 1 << 30);
        stream_.WriteBuffer(p, static_cast<int32_t>(n));
        p += n;
        count -= n;
    }
}

// --- reader -------------------------------------------------------------------

bool LooksLikeTar(const uint8_t* head, size_t n) {
    // The magic is "ustar" with a NUL for POSIX, or with two blanks and a NUL for GNU. The length
    // test comes first, as head must hold a whole block. A header without either magic is not
    // recognised here, though Next itself does not insist on one.
    return n >= static_cast<size_t>(kBlockSize) &&
           (std::memcmp(head + kMagic, "ustar\0", 6) == 0 || std::memcmp(head + kMagic, "ustar  \0", 8) == 0);
}

TTarReader::TTarReader(TByteSource& source) : source_(source), buffer_(kBufferSize) {}

// Does not return: callers go on as if the condition they tested holds. current_ names the member
// being read, and is empty while Next works through headers.
void TTarReader::Fail(int64_t offset, const std::string& what) const {
    std::string where = "at byte " + std::to_string(offset);
    if (!current_.empty()) where += " (member " + current_ + ")";
    throw ETarError("damaged tar stream " + where + ": " + what);
}

// Hands out at most count bytes, often fewer, and 0 at the source's end. position_ counts bytes
// handed out, not bytes fetched, so it stays the true stream offset even while the buffer holds
// more.
size_t TTarReader::Fill(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (bufferPos_ == bufferEnd_) {
        // A large request with nothing buffered is read straight into the caller's memory, saving
        // a copy. With bytes still buffered this would hand out data in the wrong order, hence the
        // test above.
        if (count >= buffer_.size()) {
            const size_t n = source_.Read(buffer, count);
            position_ += static_cast<int64_t>(n);
            return n;
        }
        bufferPos_ = 0;
        bufferEnd_ = source_.Read(buffer_.data(), buffer_.size());
        if (bufferEnd_ == 0) return 0;
    }
    const size_t n = std::min(count, bufferEnd_ - bufferPos_);
    std::memcpy(buffer, buffer_.data() + bufferPos_, n);
    bufferPos_ += n;
    position_ += static_cast<int64_t>(n);
    return n;
}

// False means the stream ended exactly at a block boundary, which Next judges by where it happens.
// An end within the block raises.
bool TTarReader::ReadBlock(uint8_t* block) {
    // Kept from before the read, so that the error names the header's start and not the point
    // where the bytes ran out.
    const int64_t at = position_;
    size_t got = 0;
    while (got < size_t(kBlockSize)) {
        const size_t n = Fill(block + got, kBlockSize - got);
        if (n == 0) break;
        got += n;
    }
    if (got == 0) return false;
    if (got < size_t(kBlockSize)) Fail(at, "the stream ends inside a header (truncated)");
    return true;
}

void TTarReader::ReadExact(void* buffer, size_t count, const std::string& what) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const size_t n = Fill(p, count);
        if (n == 0) Fail(position_, "the stream ends inside " + what + " (truncated)");
        p += n;
        count -= n;
    }
}

// Skips by reading, so it needs no seeking in the source and notices data that is cut short.
void TTarReader::SkipBytes(int64_t count, const std::string& what) {
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t n = Fill(scratch, static_cast<size_t>(std::min<int64_t>(count, sizeof scratch)));
        if (n == 0) Fail(position_, "the stream ends inside " + what + " (truncated)");
        count -= static_cast<int64_t>(n);
    }
}

std::string TTarReader::ReadLongName(int64_t size, int64_t offset, const char* what) {
    // Refused before the string is allocated, so a damaged size cannot ask for huge memory. The
    // one extra byte is the closing NUL: a name of 150 bytes comes with size 151.
    if (size > int64_t(kMaxNameLength) + 1) Fail(offset, std::string("a ") + what + " longer than any name");
    std::string text(static_cast<size_t>(size), '\0');
    ReadExact(text.data(), text.size(), std::string("a ") + what);
    SkipBytes(Padding(size), std::string("a ") + what);
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) Fail(offset, std::string("a ") + what + " without its closing NUL");
    // Further NULs at the end are taken as padding; other bytes after the first NUL are an error,
    // since cutting there would change the name.
    if (text.find_first_not_of('\0', nul) != std::string::npos) Fail(offset, std::string("a ") + what + " holding a NUL byte");
    text.resize(nul);
    return text;
}

// Gives the next member, gathering the extended headers before it, or false at the end of the
// archive. Data the caller did not read is skipped first, so ReadData may be called as often as
// wanted, or not at all. After the end each further call returns false without touching the
// source.
bool TTarReader::Next(TMember& member) {
    if (ended_) return false;
    // Done while current_ still names the old member, so that an error in the skipped data is put
    // down to the right one.
    SkipBytes(dataLeft_ + padLeft_, "the data of " + (current_.empty() ? std::string("a member") : current_));
    dataLeft_ = padLeft_ = 0;
    current_.clear();

    TPaxValues pax;
    bool extended = false;
    std::string longName, longLink;
    bool hasLongName = false, hasLongLink = false;
    // Offset of the first header that belongs to the coming member, -1 while there is none. With
    // an 'x' header at 1024 and the member's own at 2048, Offset becomes 1024.
    int64_t first = -1;
    uint8_t block[kBlockSize];
    for (;;) {
        const int64_t at = position_;
        if (!ReadBlock(block)) {
            if (first >= 0) Fail(first, "an extended header with no member after it (truncated)");
            Fail(at, "the stream ends without the end-of-archive blocks (truncated)");
        }
        if (AllZero(block)) {
            // An end block right after an extended header would lose the names it carried without
            // notice.
            if (first >= 0) Fail(at, "an extended header with no member after it");
            // The second end block, or the end of the stream; more after a
            // lone zero block would be members passed over without a word.
            if (ReadBlock(block) && !AllZero(block)) Fail(at, "a lone zero block in the middle of the archive");
            // The rest (a record's padding, as tar writes it) is read to the
            // source's end unlooked-at, so that a decoder beneath checks its
            // stream whole: a zstd or xz check comes after the last byte.
            while (source_.Read(buffer_.data(), buffer_.size()) > 0) {
            }
            // The loop above overwrote the buffer, so whatever its positions still pointed at is
            // gone.
            bufferPos_ = bufferEnd_ = 0;
            ended_ = true;
            return false;
        }
        std::string why;
        if (!ChecksumHolds(block, why)) Fail(at, why);
        if (first < 0) first = at;

        const bool posix = std::memcmp(block + kMagic, "ustar\0", 6) == 0;
        int64_t size = 0;
        std::string bad = ParseNumber(block + kSize, 12, size);
        if (!bad.empty()) Fail(at, "its size field holds " + bad);
        if (size > kMaxMemberSize) Fail(at, "a member size out of range");
        const char type = static_cast<char>(block[kType]);

        if (type == 'x' || type == 'g') {
            // Checked before the string below is allocated from it.
            if (size > kMaxExtendedHeader) Fail(at, "an extended header of " + std::to_string(size) + " bytes");
            std::string data(static_cast<size_t>(size), '\0');
            ReadExact(data.data(), data.size(), "an extended header");
            SkipBytes(Padding(size), "an extended header");
            TPaxValues values;
            bad = ParsePax(data, values);
            if (!bad.empty()) Fail(at, "an extended header with " + bad);
            // A global header's values would change every later member's
            // meaning; they are checked and not taken.
            if (type == 'x') {
                // Taken value by value, so a second 'x' header adds to the first and replaces just
                // the values it repeats.
                if (values.hasPath) pax.hasPath = true, pax.path = values.path;
                if (values.hasLink) pax.hasLink = true, pax.link = values.link;
                if (values.hasSize) pax.hasSize = true, pax.size = values.size;
                if (values.hasMTime) pax.hasMTime = true, pax.mtime = values.mtime;
                extended = true;
            } else if (!extended && !hasLongName && !hasLongLink) {
                // A global header belongs to no single member, so the count of the member's start
                // begins again, unless headers for that member came before it.
                first = -1;
            }
            continue;
        }
        if (type == 'L') {
            // Kept until the member's own header arrives; a pax path still goes before it, in
            // whatever order the two came.
            longName = ReadLongName(size, at, "long name");
            hasLongName = true;
            continue;
        }
        if (type == 'K') {
            longLink = ReadLongName(size, at, "long link target");
            hasLongLink = true;
            continue;
        }
        if (type == 'V') {  // a volume label: no member
            SkipBytes(size + Padding(size), "a volume label");
            if (!extended && !hasLongName && !hasLongLink) first = -1;
            continue;
        }
        if (type == 'S') Fail(at, "a sparse file, which this reader does not take");
        if (type == 'M') Fail(at, "a multi-volume continuation, which this reader does not take");

        // The member itself.
        member = TMember{};
        member.Offset = first;
        member.TypeFlag = type;
        if (pax.hasPath) {
            member.Name = pax.path;
        } else if (hasLongName) {
            member.Name = longName;
        } else {
            member.Name = FieldText(block, kName, kNameLen);
            // Other formats put different things in these bytes, GNU its extra times for one, so
            // the prefix counts under the POSIX magic alone. Prefix "a/b" and name "c" give
            // "a/b/c".
            const std::string prefix = posix ? FieldText(block, kPrefix, kPrefixLen) : std::string();
            if (!prefix.empty()) member.Name = prefix + "/" + member.Name;
        }
        member.LinkTarget = pax.hasLink ? pax.link : hasLongLink ? longLink : FieldText(block, kLink, kLinkLen);

        int64_t mode = 0, mtime = 0;
        bad = ParseNumber(block + kMode, 8, mode);
        if (!bad.empty()) Fail(at, "its mode field holds " + bad);
        // Keeps the permission, setuid, setgid and sticky bits; file type bits that some writers
        // add are dropped, as Kind tells the type.
        member.Mode = static_cast<uint32_t>(mode & 07777);
        bad = ParseNumber(block + kMTime, 12, mtime);
        if (!bad.empty()) Fail(at, "its mtime field holds " + bad);
        // The header's field is parsed even when a pax value replaces it, so a broken field is
        // reported either way.
        member.MTime = pax.hasMTime ? pax.mtime : mtime;
        // Has to come before data is set below, or the reader would skip by the header's size and
        // look for the next header in the wrong place.
        if (pax.hasSize) size = pax.size;

        if (member.Name.empty()) Fail(at, "a member without a name");
        // Noted before the slashes are removed, as it decides between file and directory below.
        // The removal leaves a name of "/" as it is.
        const bool trailingSlash = member.Name.back() == '/';
        while (member.Name.size() > 1 && member.Name.back() == '/') member.Name.pop_back();
        current_ = member.Name;

        int64_t data = size;
        switch (type) {
            case '0': case '\0': case '7':
                // Old archives have no type for directories and mark them by a trailing slash
                // alone.
                member.Kind = trailingSlash ? TMemberKind::Directory : TMemberKind::File;
                break;
            case '5': case 'D':
                // 'D' is GNU's directory with a list of names as its data; the size stays, so that
                // Next skips the list.
                member.Kind = TMemberKind::Directory;
                break;
            case '1':
                member.Kind = TMemberKind::HardLink;
                break;
            case '2':
                member.Kind = TMemberKind::Symlink;
                // A symlink, like the devices and the FIFO below, has no data behind its header,
                // whatever its size field says.
                data = 0;
                break;
            case '3': case '4': case '6':
                member.Kind = TMemberKind::Other;
                data = 0;
                break;
            default:
                // An unknown type keeps its size, so its data is skipped and the members behind it
                // are still found.
                member.Kind = TMemberKind::Other;
        }
        if ((member.Kind == TMemberKind::HardLink || member.Kind == TMemberKind::Symlink) && member.LinkTarget.empty())
            Fail(at, "a link without a target");
        member.Size = data;
        dataLeft_ = data;
        // ReadData does not hand out the padding; the next call of Next skips it along with unread
        // data.
        padLeft_ = Padding(data);
        return true;
    }
}

// Gives at most count bytes of the current member, perhaps fewer, and 0 once its data is used up.
// A stream that ends earlier raises, so 0 for a count above 0 does mean the member is complete.
size_t TTarReader::ReadData(void* buffer, size_t count) {
    if (dataLeft_ == 0 || count == 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(dataLeft_, static_cast<int64_t>(std::min<size_t>(count, size_t(1) << 30))));
    const size_t n = Fill(buffer, want);
    if (n == 0) Fail(position_, "the stream ends inside the member's data (truncated)");
    dataLeft_ -= static_cast<int64_t>(n);
    return n;
}

// Checks an archive by reading all of it, each member's data included, and counts what it finds.
// Damage raises from the reader, so a returned summary means that the end of the archive was
// reached.
TTarSummary ReadThrough(TByteSource& source) {
    TTarReader reader(source);
    TTarSummary summary;
    TMember member;
    std::vector<uint8_t> buffer(kBufferSize);
    while (reader.Next(member)) {
        ++summary.Members;
        for (size_t n; (n = reader.ReadData(buffer.data(), buffer.size())) > 0;) summary.DataBytes += static_cast<int64_t>(n);
    }
    return summary;
}

}  // namespace tar
