// The tar reader and writer (format/tar.h). The header layout is POSIX
// ustar's: name 0..99, mode 100, uid 108, gid 116, size 124, mtime 136,
// chksum 148, typeflag 156, linkname 157..256, magic 257, version 263,
// uname 265, gname 297, devmajor 329, devminor 337, prefix 345..499.
#include "format/tar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace tar {

namespace {

constexpr size_t kName = 0, kNameLen = 100;
constexpr size_t kMode = 100, kUid = 108, kGid = 116, kSize = 124, kMTime = 136, kChksum = 148;
constexpr size_t kType = 156, kLink = 157, kLinkLen = 100, kMagic = 257, kVersion = 263;
constexpr size_t kDevMajor = 329, kDevMinor = 337, kPrefix = 345, kPrefixLen = 155;
constexpr size_t kBufferSize = 64 * 1024;

// The largest value an 11-digit octal field holds.
constexpr int64_t kOctal11 = (int64_t(1) << 33) - 1;

// A field's text up to its first NUL (a full field has none).
std::string FieldText(const uint8_t* block, size_t at, size_t length) {
    const char* p = reinterpret_cast<const char*>(block + at);
    return std::string(p, strnlen(p, length));
}

// A numeric field: octal digits, blank- or NUL-padded either side, or GNU's
// base-256 form (first byte's top bit set). Empty reads as 0. Returns "" on
// success, else what is wrong.
std::string ParseNumber(const uint8_t* field, size_t length, int64_t& value) {
    value = 0;
    if (field[0] & 0x80) {
        if (field[0] & 0x40) return "a negative number";
        uint64_t v = field[0] & 0x3F;
        for (size_t i = 1; i < length; ++i) {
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
        for (; i < length; ++i)
            if (field[i] != ' ' && field[i] != 0) return "no octal number";
        return "";
    }
    bool digits = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (std::numeric_limits<int64_t>::max() >> 3)) return "a number too large";
        value = (value << 3) | (field[i] - '0');
        digits = true;
    }
    for (; i < length; ++i)
        if (field[i] != ' ' && field[i] != 0) return "no octal number";
    return digits ? "" : "no octal number";
}

bool AllZero(const uint8_t* block) {
    for (int64_t i = 0; i < kBlockSize; ++i)
        if (block[i] != 0) return false;
    return true;
}

// The header's checksum holds: the sum of its bytes with the checksum field
// taken as blanks (unsigned, as POSIX; signed, as some old tars wrote).
bool ChecksumHolds(const uint8_t* block, std::string& why) {
    int64_t stored = 0;
    const std::string bad = ParseNumber(block + kChksum, 8, stored);
    if (!bad.empty()) {
        why = "not a tar header (its checksum field holds " + bad + ")";
        return false;
    }
    int64_t unsignedSum = 0, signedSum = 0;
    for (int64_t i = 0; i < kBlockSize; ++i) {
        const bool inField = i >= int64_t(kChksum) && i < int64_t(kChksum + 8);
        const uint8_t b = inField ? ' ' : block[i];
        unsignedSum += b;
        signedSum += static_cast<int8_t>(b);
    }
    if (stored == unsignedSum || stored == signedSum) return true;
    why = "not a tar header, or a damaged one (bad header checksum)";
    return false;
}

bool Decimal(const std::string& text, int64_t& value, bool allowFraction) {
    value = 0;
    size_t i = 0;
    if (text.empty()) return false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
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

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Pax records: "LENGTH KEY=VALUE\n", LENGTH counting the whole record.
struct TPaxValues {
    bool hasPath = false, hasLink = false, hasSize = false, hasMTime = false;
    std::string path, link;
    int64_t size = 0, mtime = 0;
};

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
            if (length > int64_t(data.size())) return "a record whose length runs past its header";
            length = length * 10 + (data[space] - '0');
            ++space;
        }
        if (space == at || space >= data.size() || data[space] != ' ') return "a record without its length";
        if (length <= int64_t(space - at + 1) || length > int64_t(data.size() - at))
            return "a record whose length does not hold (" + std::to_string(length) + " bytes)";
        const size_t end = at + static_cast<size_t>(length);
        if (data[end - 1] != '\n') return "a record whose length does not hold (no newline at its end)";
        const std::string record = data.substr(space + 1, end - 1 - (space + 1));
        const size_t eq = record.find('=');
        if (eq == std::string::npos || eq == 0) return "a record without a key";
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path" || key == "linkpath") {
            if (value.find('\0') != std::string::npos) return "a name holding a NUL byte";
            if (value.size() > kMaxNameLength) return "a name longer than " + std::to_string(kMaxNameLength) + " bytes";
            (key == "path" ? values.hasPath : values.hasLink) = true;
            (key == "path" ? values.path : values.link) = value;
        } else if (key == "size") {
            if (!Decimal(value, values.size, false) || values.size > kMaxMemberSize) return "a size out of range";
            values.hasSize = true;
        } else if (key == "mtime") {
            if (!Decimal(value, values.mtime, true)) return "an mtime out of range ('" + value + "')";
            values.hasMTime = true;
        } else if (key.compare(0, 11, "GNU.sparse.") == 0) {
            return "a sparse file, which this reader does not take";
        }
        at = end;
    }
    return "";
}

int64_t Padding(int64_t size) { return (kBlockSize - size % kBlockSize) % kBlockSize; }

}  // namespace

size_t TStreamSource::Read(void* buffer, size_t count) {
    const int32_t n = stream_.Read(buffer, static_cast<int32_t>(std::min<size_t>(count, 1 << 30)));
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void TStreamSink::Write(const void* buffer, size_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const size_t n = std::min<size_t>(count, 1 << 30);
        stream_.WriteBuffer(p, static_cast<int32_t>(n));
        p += n;
        count -= n;
    }
}

// --- reader -------------------------------------------------------------------

bool LooksLikeTar(const uint8_t* head, size_t n) {
    return n >= static_cast<size_t>(kBlockSize) &&
           (std::memcmp(head + kMagic, "ustar\0", 6) == 0 || std::memcmp(head + kMagic, "ustar  \0", 8) == 0);
}

TTarReader::TTarReader(TByteSource& source) : source_(source), buffer_(kBufferSize) {}

void TTarReader::Fail(int64_t offset, const std::string& what) const {
    std::string where = "at byte " + std::to_string(offset);
    if (!current_.empty()) where += " (member " + current_ + ")";
    throw ETarError("damaged tar stream " + where + ": " + what);
}

size_t TTarReader::Fill(void* buffer, size_t count) {
    if (count == 0) return 0;
    if (bufferPos_ == bufferEnd_) {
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

bool TTarReader::ReadBlock(uint8_t* block) {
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

void TTarReader::SkipBytes(int64_t count, const std::string& what) {
    uint8_t scratch[4096];
    while (count > 0) {
        const size_t n = Fill(scratch, static_cast<size_t>(std::min<int64_t>(count, sizeof scratch)));
        if (n == 0) Fail(position_, "the stream ends inside " + what + " (truncated)");
        count -= static_cast<int64_t>(n);
    }
}

std::string TTarReader::ReadLongName(int64_t size, int64_t offset, const char* what) {
    if (size > int64_t(kMaxNameLength) + 1) Fail(offset, std::string("a ") + what + " longer than any name");
    std::string text(static_cast<size_t>(size), '\0');
    ReadExact(text.data(), text.size(), std::string("a ") + what);
    SkipBytes(Padding(size), std::string("a ") + what);
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) Fail(offset, std::string("a ") + what + " without its closing NUL");
    if (text.find_first_not_of('\0', nul) != std::string::npos) Fail(offset, std::string("a ") + what + " holding a NUL byte");
    text.resize(nul);
    return text;
}

bool TTarReader::Next(TMember& member) {
    if (ended_) return false;
    SkipBytes(dataLeft_ + padLeft_, "the data of " + (current_.empty() ? std::string("a member") : current_));
    dataLeft_ = padLeft_ = 0;
    current_.clear();

    TPaxValues pax;
    bool extended = false;
    std::string longName, longLink;
    bool hasLongName = false, hasLongLink = false;
    int64_t first = -1;
    uint8_t block[kBlockSize];
    for (;;) {
        const int64_t at = position_;
        if (!ReadBlock(block)) {
            if (first >= 0) Fail(first, "an extended header with no member after it (truncated)");
            Fail(at, "the stream ends without the end-of-archive blocks (truncated)");
        }
        if (AllZero(block)) {
            if (first >= 0) Fail(at, "an extended header with no member after it");
            // The second end block, or the end of the stream; more after a
            // lone zero block would be members passed over without a word.
            if (ReadBlock(block) && !AllZero(block)) Fail(at, "a lone zero block in the middle of the archive");
            // The rest (a record's padding, as tar writes it) is read to the
            // source's end unlooked-at, so that a decoder beneath checks its
            // stream whole: a zstd or xz check comes after the last byte.
            while (source_.Read(buffer_.data(), buffer_.size()) > 0) {
            }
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
                if (values.hasPath) pax.hasPath = true, pax.path = values.path;
                if (values.hasLink) pax.hasLink = true, pax.link = values.link;
                if (values.hasSize) pax.hasSize = true, pax.size = values.size;
                if (values.hasMTime) pax.hasMTime = true, pax.mtime = values.mtime;
                extended = true;
            } else if (!extended && !hasLongName && !hasLongLink) {
                first = -1;
            }
            continue;
        }
        if (type == 'L') {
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
            const std::string prefix = posix ? FieldText(block, kPrefix, kPrefixLen) : std::string();
            if (!prefix.empty()) member.Name = prefix + "/" + member.Name;
        }
        member.LinkTarget = pax.hasLink ? pax.link : hasLongLink ? longLink : FieldText(block, kLink, kLinkLen);

        int64_t mode = 0, mtime = 0;
        bad = ParseNumber(block + kMode, 8, mode);
        if (!bad.empty()) Fail(at, "its mode field holds " + bad);
        member.Mode = static_cast<uint32_t>(mode & 07777);
        bad = ParseNumber(block + kMTime, 12, mtime);
        if (!bad.empty()) Fail(at, "its mtime field holds " + bad);
        member.MTime = pax.hasMTime ? pax.mtime : mtime;
        if (pax.hasSize) size = pax.size;

        if (member.Name.empty()) Fail(at, "a member without a name");
        const bool trailingSlash = member.Name.back() == '/';
        while (member.Name.size() > 1 && member.Name.back() == '/') member.Name.pop_back();
        current_ = member.Name;

        int64_t data = size;
        switch (type) {
            case '0': case '\0': case '7':
                member.Kind = trailingSlash ? TMemberKind::Directory : TMemberKind::File;
                break;
            case '5': case 'D':
                member.Kind = TMemberKind::Directory;
                break;
            case '1':
                member.Kind = TMemberKind::HardLink;
                break;
            case '2':
                member.Kind = TMemberKind::Symlink;
                data = 0;
                break;
            case '3': case '4': case '6':
                member.Kind = TMemberKind::Other;
                data = 0;
                break;
            default:
                member.Kind = TMemberKind::Other;
        }
        if ((member.Kind == TMemberKind::HardLink || member.Kind == TMemberKind::Symlink) && member.LinkTarget.empty())
            Fail(at, "a link without a target");
        member.Size = data;
        dataLeft_ = data;
        padLeft_ = Padding(data);
        return true;
    }
}

size_t TTarReader::ReadData(void* buffer, size_t count) {
    if (dataLeft_ == 0 || count == 0) return 0;
    const size_t want = static_cast<size_t>(std::min<int64_t>(dataLeft_, static_cast<int64_t>(std::min<size_t>(count, size_t(1) << 30))));
    const size_t n = Fill(buffer, want);
    if (n == 0) Fail(position_, "the stream ends inside the member's data (truncated)");
    dataLeft_ -= static_cast<int64_t>(n);
    return n;
}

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

// --- writer -------------------------------------------------------------------

namespace {

// length - 1 octal digits, leading zeros, and a NUL (the caller sees that
// the value fits). By hand rather than through snprintf, whose MinGW form
// brings the floating-point formatter into the engine.
void Octal(uint8_t* field, size_t length, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (size_t i = length - 1; i-- > 0; v >>= 3) field[i] = static_cast<uint8_t>('0' + (v & 7));
    field[length - 1] = 0;
}

std::string PaxRecord(const std::string& key, const std::string& value) {
    // The length counts its own digits: grow it until it holds.
    const size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t length = body + 1;
    while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
    return std::to_string(length) + " " + key + "=" + value + "\n";
}

// An ASCII stand-in for a name carried by a pax record, for readers that
// know no pax: at most limit bytes of it, others as '_'.
std::string AsciiStandIn(const std::string& name, size_t limit) {
    std::string out = name.size() > limit ? name.substr(name.size() - limit) : name;
    for (char& c : out)
        if (c < 0x20 || c >= 0x7F) c = '_';
    return out;
}

}  // namespace

void TTarWriter::Put(const void* data, size_t count) {
    sink_.Write(data, count);
    written_ += static_cast<int64_t>(count);
}

void TTarWriter::Header(const std::string& name, const std::string& link, char type, uint32_t mode, int64_t size,
                        int64_t mtime) {
    if (fileLeft_ >= 0) throw Exception("tar writer: a member begun while " + fileName_ + " is still open");
    std::string records;
    uint8_t block[kBlockSize] = {};
    // The name: in the name field, or split at a '/' over prefix and name,
    // else in a pax record.
    bool placed = false;
    if (IsAscii(name)) {
        if (name.size() <= kNameLen) {
            std::memcpy(block + kName, name.data(), name.size());
            placed = true;
        } else {
            for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
                if (slash > kPrefixLen) break;
                const size_t rest = name.size() - slash - 1;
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
    if (size > kOctal11) records += PaxRecord("size", std::to_string(size));
    if (mtime < 0 || mtime > kOctal11) records += PaxRecord("mtime", std::to_string(mtime));
    const int64_t fieldTime = std::clamp<int64_t>(mtime, 0, kOctal11);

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
        std::memset(b + kChksum, ' ', 8);
        int64_t sum = 0;
        for (int64_t i = 0; i < kBlockSize; ++i) sum += b[i];
        Octal(b + kChksum, 7, sum);
        b[kChksum + 7] = ' ';
    };

    if (!records.empty()) {
        uint8_t xblock[kBlockSize] = {};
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
    Header(name + "/", "", '5', mode, 0, mtime);
}

void TTarWriter::BeginFile(const std::string& name, uint32_t mode, int64_t mtime, int64_t size) {
    if (size < 0 || size > kMaxMemberSize) throw Exception("tar writer: " + name + ": size out of range");
    Header(name, "", '0', mode, size, mtime);
    fileLeft_ = size;
    filePad_ = Padding(size);
    fileName_ = name;
}

void TTarWriter::WriteData(const void* data, size_t count) {
    if (fileLeft_ < 0 || static_cast<int64_t>(count) > fileLeft_)
        throw Exception("tar writer: " + (fileLeft_ < 0 ? std::string("data with no file open")
                                                        : fileName_ + " grew while it was being packed"));
    Put(data, count);
    fileLeft_ -= static_cast<int64_t>(count);
}

void TTarWriter::EndFile() {
    if (fileLeft_ != 0)
        throw Exception("tar writer: " + (fileLeft_ < 0 ? std::string("no file open")
                                                        : fileName_ + " shrank while it was being packed"));
    static const uint8_t zeros[kBlockSize] = {};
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
    static const uint8_t zeros[2 * kBlockSize] = {};
    Put(zeros, sizeof zeros);
}

}  // namespace tar
