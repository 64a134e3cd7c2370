// The codec driver: buffered input and output, the checksum, and the choice of decoder.
#include "codecs/codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/methods.h"
#include "platform/assert.h"
#include "platform/filesys.h"

int32_t PercentOf(int32_t done, int32_t total) {
    if (total <= 0) return 100;  // nothing to read counts as done
    if (total <= 100000) return static_cast<int32_t>(int64_t{done} * 100 / total);
    return done / (total / 100);
}

namespace {

bool yieldBetweenChunks = true;

}  // namespace

void SetYieldBetweenChunks(bool yield) { yieldBetweenChunks = yield; }

namespace {

// The byte sum of p[0, n), in 32 bits. Every 64-bit target's baseline has
// vector registers: there whole 16-byte groups go into 16 lanes of 16 bits
// (a lane takes at most 256 bytes of 255 before it could overflow), which
// the compiler keeps in them, and the lanes are folded into the sum after
// every 4096 bytes. A 32-bit target may have none (the i686 build's baseline
// has no SSE2), and those 16 lanes would live in memory: there the bytes are
// read a word at a time, the even bytes of each word summed in the 16-bit
// lanes of one word and the odd bytes in another (two pairs of them, for
// the processor's parallel adders), folded after every 256 words.
uint32_t SumBytes(const uint8_t* p, size_t n) {
    uint32_t sum = 0;
    if constexpr (sizeof(void*) >= 8) {
        constexpr size_t kLanes = 16;
        constexpr size_t kRun = 256 * kLanes;
        while (n >= kLanes) {
            const size_t run = std::min(n, kRun) & ~(kLanes - 1);
            ASSERT(run / kLanes <= 256);  // no lane can overflow
            uint16_t lanes[kLanes] = {};
            for (size_t i = 0; i < run; i += kLanes)
                for (size_t k = 0; k < kLanes; ++k) lanes[k] = static_cast<uint16_t>(lanes[k] + p[i + k]);
            for (uint16_t lane : lanes) sum += lane;
            p += run;
            n -= run;
        }
    } else {
        using Word = uint32_t;
        constexpr size_t kWord = sizeof(Word);
        constexpr Word kLowBytes = 0x00FF00FF;
        constexpr size_t kRunWords = 256;
        const auto fold = [](Word lanes) { return (lanes & 0xFFFF) + (lanes >> 16); };
        while (n >= 2 * kWord) {
            const size_t pairs = std::min(n / (2 * kWord), kRunWords / 2);
            ASSERT(pairs <= 128);  // a lane takes one byte of each of at most 256 words
            Word even[2] = {}, odd[2] = {};
            for (size_t i = 0; i < pairs; ++i, p += 2 * kWord) {
                Word w[2];
                std::memcpy(w, p, sizeof w);
                for (int k = 0; k < 2; ++k) {
                    even[k] += w[k] & kLowBytes;
                    odd[k] += (w[k] >> 8) & kLowBytes;
                }
            }
            sum += fold(even[0]) + fold(odd[0]) + fold(even[1]) + fold(odd[1]);
            n -= pairs * 2 * kWord;
        }
    }
    for (size_t i = 0; i < n; ++i) sum += p[i];
    return sum;
}

}  // namespace

CodecState::CodecState(TStream& destination, TStream& source, int32_t packedSize,
                       TShowProgressEvent progress, int32_t outputBudget)
    : destination_(destination),
      source_(source),
      progress_(std::move(progress)),
      inputBuffer_(new uint8_t[kBufferSize]),
      outputBuffer_(new uint8_t[kBufferSize]),
      packedLeft_(packedSize),
      budgetAtBufferStart_(outputBudget) {
    readPos = windowEnd = inputBuffer_.get();
    writePos_ = outputBuffer_.get();
    writeLimit_ = writePos_ + std::min(kBufferSize, budgetAtBufferStart_);
}

CodecState::~CodecState() = default;

uint8_t CodecState::RefillInput() {
    InputEnded = true;
    if (packedLeft_ <= 0) return NoteReadPastEnd(), 0;
    if (chunkSize_ > packedLeft_) chunkSize_ = packedLeft_;
    int32_t n = source_.Read(inputBuffer_.get(), chunkSize_);
    if (n <= 0) return NoteReadPastEnd(), 0;
    ASSERT(n <= chunkSize_ && chunkSize_ <= kBufferSize);
    packedLeft_ -= n;
    readPos = inputBuffer_.get();
    windowEnd = readPos + n;
    if (progress_) {
        bytesTaken_ += n;
        int32_t percentage = PercentOf(bytesTaken_, bytesTaken_ + packedLeft_);
        progress_(percentage);
        if (percentage == -1) return NoteReadPastEnd(), 0;  // the handler asked to stop reading
    }
    if (yieldBetweenChunks) platform::YieldProcessor();
    InputEnded = false;
    return *readPos++;
}

void CodecState::FlushFullBuffer() {
    if (yieldBetweenChunks) platform::YieldProcessor();
    destination_.WriteBuffer(outputBuffer_.get(), kBufferSize);
    checksum_ += SumBytes(outputBuffer_.get(), kBufferSize);
    budgetAtBufferStart_ -= kBufferSize;
    writePos_ = outputBuffer_.get();
    writeLimit_ = writePos_ + std::min(kBufferSize, budgetAtBufferStart_);
}

void CodecState::WriteSlow(uint8_t value) {
    if (writePos_ - outputBuffer_.get() >= budgetAtBufferStart_) throw EUnableToCompress();
    ASSERT(writePos_ == outputBuffer_.get() + kBufferSize);  // within the budget, only a full buffer stops a write
    FlushFullBuffer();  // the buffer is full and another byte has arrived
    *writePos_++ = value;
}

void CodecState::WriteCodecBytes(const uint8_t* data, size_t n) {
    while (n > 0) {
        size_t room = static_cast<size_t>(writeLimit_ - writePos_);
        if (room == 0) {
            WriteSlow(*data++);
            --n;
            continue;
        }
        size_t k = std::min(room, n);
        std::memcpy(writePos_, data, k);
        writePos_ += k;
        data += k;
        n -= k;
    }
}

int32_t CodecState::Finish() {
    size_t pending = static_cast<size_t>(writePos_ - outputBuffer_.get());
    checksum_ += SumBytes(outputBuffer_.get(), pending);
    int32_t result = static_cast<int32_t>(checksum_);
    if (pending > 0) destination_.WriteBuffer(outputBuffer_.get(), static_cast<int32_t>(pending));
    writePos_ = outputBuffer_.get();
    return result;
}

int32_t ExpandCodecStream(TStream& destination, TStream& source, int32_t packedSize,
                          int32_t expandedSize, uint8_t method,
                          const TShowProgressEvent& progress) {
    CodecState io(destination, source, packedSize, progress);
    const codec_methods::MethodInfo* m = codec_methods::FindMethod(method);
    if (m != nullptr && m->decode != nullptr) m->decode(io, expandedSize);  // else nothing is read or written
    return io.Finish();
}
