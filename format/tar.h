// The tar stream of the stock payload: POSIX ustar, with pax extended
// records where a name or link target is too long or not ASCII, or a size or
// time does not fit its field. The reader also takes GNU tar's long names and
// links ('L', 'K'), GNU's own header form and old-style (pre-POSIX) headers,
// so that an author's own tar (GNU tar, bsdtar, pax output) is read as well.
//
// Both sides stream: the reader pulls its bytes from a TByteSource (a file,
// or a decompressor in front of one) and holds nothing beyond the current
// member; the writer pushes its blocks into a TByteSink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace tar {

// Where the reader's bytes come from (platform/byte_source.h: up to count
// bytes, 0 only at the end, a read error raised): a file, or a decoder in
// front of one (solid/solid_source.h).
using TByteSource = ::TByteSource;

// Where the writer's bytes go. Raises on a write failure.
class TByteSink {
public:
    virtual ~TByteSink() = default;
    virtual void Write(const void* buffer, size_t count) = 0;
};

// The two over a platform stream.
class TStreamSource : public TByteSource {
public:
    explicit TStreamSource(TStream& stream) : stream_(stream) {}
    size_t Read(void* buffer, size_t count) override;

private:
    TStream& stream_;
};
class TStreamSink : public TByteSink {
public:
    explicit TStreamSink(TStream& stream) : stream_(stream) {}
    void Write(const void* buffer, size_t count) override;

private:
    TStream& stream_;
};

// A stream that is no tar stream, is damaged or ends early. The message
// says what is wrong and where (the header's offset, the member's name).
class ETarError : public Exception {
public:
    using Exception::Exception;
};

enum class TMemberKind {
    File,       // regular file; Size bytes of data follow
    Directory,
    HardLink,   // LinkTarget: an earlier member's name
    Symlink,    // LinkTarget: the link's text as stored
    Other,      // a device, a FIFO or a type this reader does not know
};

constexpr int64_t kBlockSize = 512;
// The longest name or link target taken (longer is damage, not a name):
// the longest path Windows' "W" calls take, in UTF-8 bytes at most three
// per UTF-16 unit.
constexpr size_t kMaxNameLength = 32767 * 3;
// The largest pax extended header read (its records are held whole).
constexpr int64_t kMaxExtendedHeader = 1 << 20;
// The largest member size taken (2^62: no sum of sizes or offsets overflows).
constexpr int64_t kMaxMemberSize = int64_t(1) << 62;

struct TMember {
    std::string Name;        // as stored ('/' separators); a directory's trailing '/' dropped
    std::string LinkTarget;  // HardLink, Symlink
    TMemberKind Kind = TMemberKind::File;
    char TypeFlag = '0';     // the header's own type flag
    uint32_t Mode = 0;       // permission bits (07777)
    int64_t Size = 0;        // bytes of data that follow (File; others 0 unless stored)
    int64_t MTime = 0;       // seconds since the Unix epoch
    int64_t Offset = 0;      // where its (first) header starts in the stream
};

// Whether a stream's first bytes (at least one block) are a tar header:
// ustar's magic (POSIX or GNU), the start of what the reader takes.
bool LooksLikeTar(const uint8_t* head, size_t n);

class TTarReader {
public:
    explicit TTarReader(TByteSource& source);

    // The next member, its extended headers applied; false at the end of
    // the archive. The previous member's unread data is skipped. Raises
    // ETarError on damage or an early end.
    bool Next(TMember& member);

    // Up to count bytes of the current member's data into buffer; 0 once
    // it is all read. Raises ETarError when the stream ends inside it.
    size_t ReadData(void* buffer, size_t count);

    // Bytes of the stream consumed so far.
    int64_t Position() const { return position_; }

private:
    // Fills block with the next 512 bytes; false at a clean end (no byte).
    bool ReadBlock(uint8_t* block);
    size_t Fill(void* buffer, size_t count);  // up to count, through the buffer
    void SkipBytes(int64_t count, const std::string& what);
    void ReadExact(void* buffer, size_t count, const std::string& what);
    std::string ReadLongName(int64_t size, int64_t offset, const char* what);
    [[noreturn]] void Fail(int64_t offset, const std::string& what) const;

    TByteSource& source_;
    std::vector<uint8_t> buffer_;
    size_t bufferPos_ = 0, bufferEnd_ = 0;
    int64_t position_ = 0;
    int64_t dataLeft_ = 0;   // unread data of the current member
    int64_t padLeft_ = 0;    // its padding to the block
    std::string current_;    // the current member's name, for messages
    bool ended_ = false;
};

// What a whole stream holds, read through to its end without writing
// anything (a check that a stream is whole before it is used).
struct TTarSummary {
    int64_t Members = 0;
    int64_t DataBytes = 0;
};
// Raises ETarError as TTarReader does.
TTarSummary ReadThrough(TByteSource& source);

// Writes a tar stream. Every member gets uid and gid 0 and no user or group
// name, so that the same tree gives the same bytes anywhere. Names are given
// with '/' separators, without a trailing '/'.
class TTarWriter {
public:
    explicit TTarWriter(TByteSink& sink) : sink_(sink) {}

    void AddDirectory(const std::string& name, uint32_t mode, int64_t mtime);
    // Its size bytes follow through WriteData, then EndFile.
    void BeginFile(const std::string& name, uint32_t mode, int64_t mtime, int64_t size);
    void WriteData(const void* data, size_t count);
    // Pads the data to its block; raises when fewer or more bytes than the
    // size announced were written.
    void EndFile();
    void AddHardLink(const std::string& name, const std::string& target, uint32_t mode, int64_t mtime);
    void AddSymlink(const std::string& name, const std::string& target, int64_t mtime);
    // The end-of-archive blocks.
    void Finish();

    int64_t BytesWritten() const { return written_; }

private:
    void Header(const std::string& name, const std::string& link, char type, uint32_t mode, int64_t size,
                int64_t mtime);
    void Put(const void* data, size_t count);

    TByteSink& sink_;
    int64_t written_ = 0;
    int64_t fileLeft_ = -1;  // data still owed by the open file; -1: none open
    int64_t filePad_ = 0;
    std::string fileName_;
};

}  // namespace tar
