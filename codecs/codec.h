// The codec driver: buffered byte input and output shared by the decoders.
//
// One CodecState serves one member. Decoders take packed bytes from
// ReadCodecByte (or, on their fast paths, straight from the unread part of
// the current input chunk, which has no side effects) and hand expanded
// bytes to WriteCodecByte / WriteCodecBytes.
//
// Invariants:
//  - the source is read only in RefillInput(), at most packedSize bytes in
//    all, in reads of at most 8192 bytes; each successful read reports
//    progress once and then yields the processor (unless yielding is off);
//  - InputEnded is set by a refill that found no new input (packed bytes used
//    up, the source delivered nothing, or the progress handler answered -1)
//    and cleared only by a later successful refill;
//  - a decoder gets at most kLookAheadAllowance bytes (zeros) beyond the
//    input's end; asking for more raises EPackedDataEnded;
//  - the destination sees writes of exactly 8192 bytes while the decoder
//    runs, each made only when the byte after a full buffer arrives, and one
//    final partial (or full) write in Finish();
//  - at most 2147483647 bytes are accepted; the next raises EUnableToCompress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/exceptions.h"
#include "platform/no_copy.h"
#include "platform/stream.h"

using TShowProgressEvent = std::function<void(int32_t& PercentageDone)>;

class EUnableToCompress : public Exception {
public:
    EUnableToCompress() : Exception("Could not compress data") {}
};

class ELZHBadDecodeTable : public Exception {
public:
    ELZHBadDecodeTable() : Exception("Bad decode table in archive!") {}
};

// A member's packed bytes ended (or the progress handler stopped the input)
// and the decoder still asked for more than a valid stream's look-ahead:
// the member is damaged, and expanding it on from zero bits would only
// fill the disk.
class EPackedDataEnded : public Exception {
public:
    EPackedDataEnded() : Exception("Packed data ended before the member was complete") {}
};

// Progress percentage of done out of total, in 32-bit integer arithmetic.
int32_t PercentOf(int32_t done, int32_t total);

// Whether the driver gives up the processor after each chunk it reads or
// writes (default: it does). The bootstrapper's one thread keeps its window
// alive that way; a command-line tool has no window and turns it off, so a
// busy machine does not take the processor from it 10,000 times a member.
// Process-wide, like the rest of the driver's state; set it before any
// expansion starts.
void SetYieldBetweenChunks(bool yield);


class CodecState : private TNoCopy {
public:
    static constexpr int32_t kBufferSize = 8192;
    static constexpr int32_t kOutputBudget = 2147483647;

    CodecState(TStream& destination, TStream& source, int32_t packedSize,
               TShowProgressEvent progress, int32_t outputBudget = kOutputBudget);
    ~CodecState();

    // --- input ---------------------------------------------------------
    uint8_t ReadCodecByte() {
        if (readPos < windowEnd) return *readPos++;
        return RefillInput();
    }
    // Serves an empty window: reads the next chunk from the source, reports
    // progress and yields; returns its first byte, or 0 with InputEnded set.
    uint8_t RefillInput();

    bool InputEnded = false;

    // Bytes a decoder may ask for beyond the packed input's end: the
    // look-ahead of a bit reader at the end of a valid stream.
    static constexpr int32_t kLookAheadAllowance = 16;
    // Counts one byte asked for after the input ended; raises
    // EPackedDataEnded once there are more than kLookAheadAllowance.
    void NoteReadPastEnd() {
        if (++bytesPastEnd_ > kLookAheadAllowance) throw EPackedDataEnded();
    }
    // The unread bytes of the current chunk lie in [readPos, windowEnd).
    // A decoder may consume them directly while InputEnded is clear.
    const uint8_t* readPos;
    const uint8_t* windowEnd;

    // --- output --------------------------------------------------------
    void WriteCodecByte(uint8_t value) {
        if (writePos_ < writeLimit_) {
            *writePos_++ = value;
            return;
        }
        WriteSlow(value);
    }
    // Same effect as WriteCodecByte for each of the n bytes, in order.
    void WriteCodecBytes(const uint8_t* data, size_t n);

    // Writes what is pending and returns the checksum of all bytes written.
    int32_t Finish();

    // --- scratch of the run-length decoder -----------------------------
    uint8_t RleKept = 0;
    int32_t RleCount = 0;

private:
    void WriteSlow(uint8_t value);
    void FlushFullBuffer();
    void AccountPending();

    TStream& destination_;
    TStream& source_;
    TShowProgressEvent progress_;
    std::unique_ptr<uint8_t[]> inputBuffer_;
    std::unique_ptr<uint8_t[]> outputBuffer_;
    int32_t packedLeft_;
    int32_t chunkSize_ = kBufferSize;
    int32_t bytesTaken_ = 0;
    int32_t bytesPastEnd_ = 0;

    uint8_t* writePos_;
    uint8_t* writeLimit_;
    int32_t budgetAtBufferStart_ = kOutputBudget;  // budget when output_ was empty
    uint32_t checksum_ = 0;
};

// Expands one member's packed bytes from source into destination with the
// decoder the method table (codecs/methods.h) gives for method; a method
// without one reads and writes nothing. Returns the checksum of the bytes written.
int32_t ExpandCodecStream(TStream& destination, TStream& source, int32_t packedSize,
                          int32_t expandedSize, uint8_t method,
                          const TShowProgressEvent& progress);
