/*
 * Turns a stretch of a base stream into a source of decoded bytes, picking a zstd, an xz or a
 * stored reader. Both decoding readers draw compressed bytes through one bounded buffer, feed the
 * library's streaming decoder and return what one step produced, so a Read may give fewer bytes
 * than asked. Zero for a nonzero request means the payload ended cleanly. Checksums come after the
 * data they cover, so a caller must read on to that zero before relying on what it got. Faults are
 * raised as EDamagedSource, and those met while decoding name a byte offset.
 */
#include "solid/solid_source.h"

#include <algorithm>
#include <cstring>
#include <vector>

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader: the checksum flag
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace solid {

namespace {

constexpr uint8_t kZstdMagic[] = {0x28, 0xB5, 0x2F, 0xFD};
// The closing zero byte is part of the mark, so it is compared by memcmp over its sizeof, not as a
// C string.
constexpr uint8_t kXzMagic[] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Must hold at least ZSTD_FRAMEHEADERSIZE_MAX bytes, or StartFrame would take a whole header for a
// cut one, and must fit the int32_t count that TStream::Read takes.
constexpr size_t kInputBuffer = 64 * 1024;

bool StartsWith(const uint8_t* p, size_t n, const uint8_t* magic, size_t m) {
    return n >= m && std::memcmp(p, magic, m) == 0;
}

// The compressed input: a bounded buffer refilled from the stream, which
// never reads past the payload's length.
class TInput {
public:
    // base is kept by reference and read on from its current position without a seek, so it must
    // outlive the source and nothing else may move it meanwhile.
    TInput(TStream& base, uint64_t length) : base_(base), length_(length), buffer_(kInputBuffer) {}

    // The pointer holds until the next Fill, which moves the remaining bytes to the front of the
    // buffer.
    const uint8_t* Data() const { return buffer_.data() + pos_; }
    size_t Available() const { return end_ - pos_; }
    void Consume(size_t n) { pos_ += n; }
    // True once the whole payload has left the stream. Bytes may still wait in the buffer, so the
    // end of input also needs Available() to be 0.
    bool Exhausted() const { return read_ == length_; }
    // Where the next unconsumed byte lies in the payload.
    uint64_t Offset() const { return read_ - Available(); }
    uint64_t Read() const { return read_; }
    uint64_t Length() const { return length_; }

    // Tops the buffer up after what is left; false when nothing more came.
    bool Fill() {
        // Moves the unconsumed tail to the front so that all free room lies behind it. The two
        // ranges may overlap, hence memmove.
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, Available());
            end_ -= pos_;
            pos_ = 0;
        }
        // Room is 0 when the buffer is full or the payload has been read to its length. Callers
        // ask while few or no bytes are left, so to them false means the end of the payload.
        size_t room = std::min<uint64_t>(buffer_.size() - end_, length_ - read_);
        if (room == 0) return false;
        int32_t got = base_.Read(buffer_.data() + end_, static_cast<int32_t>(room));
        // The stream gave nothing although length_ promises more bytes. That is an error here, not
        // an end, so it cannot pass for a clean finish.
        if (got <= 0)
            throw EDamagedSource("the payload ends after " + std::to_string(read_) + " of its " +
                                 std::to_string(length_) + " bytes: cut short?");
        end_ += static_cast<size_t>(got);
        read_ += static_cast<uint64_t>(got);
        return true;
    }

private:
    TStream& base_;
    uint64_t length_, read_ = 0;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
};

// The text in what completes a sentence: "the payload's zstd stream, at byte 0, is empty". The
// fault functions below therefore return phrases that start with a verb.
[[noreturn]] void Damaged(const char* codec, uint64_t offset, const std::string& what) {
    throw EDamagedSource(std::string("the payload's ") + codec + " stream, at byte " + std::to_string(offset) + ", " +
                         what);
}

// Rounds up: 1 byte gives "1 MiB", and exactly 128 MiB stays "128 MiB".
std::string MiB(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

// --- zstd ---------------------------------------------------------------------

std::string WindowTooLarge() {
    return "needs a window larger than " + MiB(kMaxWindow) + ": packed for more memory than an engine allows";
}

std::string ZstdFault(size_t code) {
    switch (ZSTD_getErrorCode(code)) {
    case ZSTD_error_checksum_wrong: return "is damaged: its content checksum does not match";
    case ZSTD_error_frameParameter_windowTooLarge: return WindowTooLarge();
    case ZSTD_error_memory_allocation: return "cannot be decoded: out of memory";
    case ZSTD_error_prefix_unknown: return "is not zstd data";
    case ZSTD_error_frameParameter_unsupported:
    case ZSTD_error_version_unsupported: return "uses a zstd feature this engine does not decode";
    default: return "is damaged (zstd error " + std::to_string(static_cast<int>(ZSTD_getErrorCode(code))) + ")";
    }
}

class TZstdSource : public TByteSource {
public:
    TZstdSource(TStream& base, uint64_t length) : in_(base, length), ds_(ZSTD_createDStream()) {
        if (!ds_) throw EDamagedSource("the payload's zstd stream cannot be decoded: out of memory");
        // Finds the exponent zstd wants for its limit: with kMaxWindow at 1 << 27 the loop stops
        // at 27. A limit that is no power of two would be rounded up here, while StartFrame still
        // compares with the exact value.
        int windowLog = 0;
        while ((uint64_t(1) << windowLog) < kMaxWindow) ++windowLog;
        ZSTD_DCtx_setParameter(ds_, ZSTD_d_windowLogMax, windowLog);
    }
    ~TZstdSource() override { ZSTD_freeDStream(ds_); }
    TZstdSource(const TZstdSource&) = delete;
    TZstdSource& operator=(const TZstdSource&) = delete;

    size_t Read(void* buf, size_t n) override {
        if (ended_ || n == 0) return 0;
        for (;;) {
            // Each frame's header is vetted before the decoder sees the frame, so a refused frame
            // yields no output.
            if (atFrame_ && !StartFrame()) return 0;
            if (in_.Available() == 0) in_.Fill();
            ZSTD_inBuffer in{in_.Data(), in_.Available(), 0};
            ZSTD_outBuffer out{buf, n, 0};
            size_t r = ZSTD_decompressStream(ds_, &out, &in);
            // This step's input is not consumed yet, so in.pos is added to name the place where
            // the decoder stopped.
            if (ZSTD_isError(r)) Damaged("zstd", in_.Offset() + in.pos, ZstdFault(r));
            in_.Consume(in.pos);
            // Zero means the frame is fully decoded and flushed. The next round or the next Read
            // then looks for another frame; a frame without content makes no output and goes
            // straight on to it.
            if (r == 0) {
                atFrame_ = true;
                frames_ = true;
            }
            if (out.pos > 0) return out.pos;
            // Neither input taken nor output made, and no input left: the
            // frame is cut short.
            if (r != 0 && in.pos == 0 && in_.Available() == 0 && !in_.Fill())
                Damaged("zstd", in_.Offset(), "is cut short");
        }
    }
    uint64_t Consumed() const override { return in_.Offset(); }
    uint64_t Total() const override { return in_.Length(); }

private:
    // Reads the next frame's header: false at the end of the stream. A
    // frame must carry its content checksum; skippable frames carry no
    // content and pass.
    bool StartFrame() {
        // Gathers enough bytes for the longest header; near the end of the payload fewer may come.
        // They are only looked at here and stay in the buffer, because the decoder reads the
        // header again itself.
        while (in_.Available() < ZSTD_FRAMEHEADERSIZE_MAX && in_.Fill()) {
        }
        if (in_.Available() == 0) {
            if (!frames_) Damaged("zstd", 0, "is empty");
            ended_ = true;
            return false;
        }
        // Applies behind a finished frame only, to report foreign trailing bytes as such; a bad
        // first frame is named by ZSTD_getFrameHeader below. The mask lets the low four bits of a
        // skippable frame's first byte vary.
        if (frames_ && !StartsWith(in_.Data(), in_.Available(), kZstdMagic, 4) &&
            !(in_.Available() >= 4 && (in_.Data()[0] & 0xF0) == 0x50 && in_.Data()[1] == 0x2A &&
              in_.Data()[2] == 0x4D && in_.Data()[3] == 0x18))
            Damaged("zstd", in_.Offset(),
                    "is followed by " + std::to_string(in_.Length() - in_.Offset()) + " bytes that are not zstd data");
        ZSTD_frameHeader h;
        size_t r = ZSTD_getFrameHeader(&h, in_.Data(), in_.Available());
        if (ZSTD_isError(r)) Damaged("zstd", in_.Offset(), ZstdFault(r));
        // A positive result asks for more bytes, but the loop above has already fetched what there
        // was.
        if (r > 0) Damaged("zstd", in_.Offset(), "is cut short in a frame header");
        if (h.frameType == ZSTD_frame) {
            if (!h.checksumFlag)
                Damaged("zstd", in_.Offset(),
                        "has a frame without a content checksum, so its integrity cannot be checked "
                        "(pack it with zstd's checksum: zstd -C)");
            if (h.windowSize > kMaxWindow) Damaged("zstd", in_.Offset(), WindowTooLarge());
        }
        atFrame_ = false;
        return true;
    }

    TInput in_;
    ZSTD_DStream* ds_;
    // atFrame_: a header comes next. frames_: at least one frame, skippable or not, was completed,
    // so the end of input is now legal. ended_: later Reads return 0 without touching the input.
    bool atFrame_ = true, frames_ = false, ended_ = false;
};

// --- xz -------------------------------------------------------------------------

// The decoder's memory beyond its dictionary: its probability tables and
// buffers, well under this.
constexpr uint64_t kXzStateAllowance = 4 << 20;

std::string XzFault(lzma_ret r) {
    switch (r) {
    case LZMA_MEM_ERROR: return "cannot be decoded: out of memory";
    case LZMA_MEMLIMIT_ERROR:
        return "needs a dictionary larger than " + MiB(kMaxWindow) + ": packed for more memory than an engine allows";
    case LZMA_FORMAT_ERROR: return "is not xz data";
    case LZMA_OPTIONS_ERROR: return "uses a filter or option this engine does not decode (only LZMA2 is decoded)";
    case LZMA_DATA_ERROR: return "is damaged: its data or its check does not match";
    case LZMA_BUF_ERROR: return "is cut short";
    default: return "is damaged (xz error " + std::to_string(static_cast<int>(r)) + ")";
    }
}

class TXzSource : public TByteSource {
public:
    TXzSource(TStream& base, uint64_t length) : in_(base, length) {
        // Refused on opening, whereas an empty zstd payload is reported by the first Read. Without
        // this line the first Read would call it cut short.
        if (length == 0) Damaged("xz", 0, "is empty");
        Begin();
    }
    ~TXzSource() override { lzma_end(&strm_); }
    TXzSource(const TXzSource&) = delete;
    TXzSource& operator=(const TXzSource&) = delete;

    size_t Read(void* buffer, size_t n) override {
        if (ended_ || n == 0) return 0;
        auto* buf = static_cast<uint8_t*>(buffer);
        size_t made = 0;
        for (;;) {
            if (in_.Available() == 0) in_.Fill();
            strm_.next_in = in_.Data();
            strm_.avail_in = in_.Available();
            strm_.next_out = buf + made;
            strm_.avail_out = n - made;
            // LZMA_FINISH tells the decoder that no input will follow, so it is given only when
            // both the buffer and the payload are used up.
            lzma_action action = in_.Available() == 0 && in_.Exhausted() ? LZMA_FINISH : LZMA_RUN;
            lzma_ret r = lzma_code(&strm_, action);
            // liblzma counts avail_in down: 1000 bytes offered and 200 left means 800 taken.
            // Consuming them before the result is judged makes the offsets below point to where
            // the decoder stopped.
            size_t taken = in_.Available() - strm_.avail_in;
            in_.Consume(taken);
            made = n - strm_.avail_out;
            // LZMA_TELL_ANY_CHECK makes the decoder pause here after the stream header, before any
            // content, so a stream with an unwanted check is refused with nothing delivered.
            if (r == LZMA_GET_CHECK) {
                lzma_check check = lzma_get_check(&strm_);
                if (check == LZMA_CHECK_NONE)
                    Damaged("xz", in_.Offset(),
                            "has no integrity check (pack it with xz's CRC32, CRC64 or SHA-256 check: xz -C crc64)");
                if (check != LZMA_CHECK_CRC32 && check != LZMA_CHECK_CRC64 && check != LZMA_CHECK_SHA256)
                    Damaged("xz", in_.Offset(), "has a check of a kind this engine does not verify (" +
                                                    std::to_string(static_cast<int>(check)) + ")");
                continue;
            }
            // The stream's checks have passed. NextStream either sets ended_ or readies the
            // decoder, so an empty stream between others is stepped over instead of being returned
            // as 0, the end.
            if (r == LZMA_STREAM_END) {
                NextStream();
                if (made > 0 || ended_) return made;
                continue;
            }
            // Raised even if this step wrote some bytes into the buffer; they are not reported to
            // the caller.
            if (r != LZMA_OK) Damaged("xz", in_.Offset(), XzFault(r));
            if (made > 0) return made;
            if (taken == 0 && action == LZMA_FINISH) Damaged("xz", in_.Offset(), "is cut short");
        }
    }
    uint64_t Consumed() const override { return in_.Offset(); }
    uint64_t Total() const override { return in_.Length(); }

private:
    // Frees the finished decoder and sets up a fresh one; in_ is left alone, so bytes already
    // buffered behind the old stream open the next one. The memory limit is 128 + 4 = 132 MiB.
    void Begin() {
        lzma_end(&strm_);
        strm_ = LZMA_STREAM_INIT;
        lzma_ret r = lzma_stream_decoder(&strm_, kMaxWindow + kXzStateAllowance, LZMA_TELL_ANY_CHECK);
        if (r != LZMA_OK) Damaged("xz", in_.Offset(), XzFault(r));
    }

    // After a stream's end: the payload's end, or another xz stream behind
    // it (as `xz` writes when files are joined); anything else is refused.
    void NextStream() {
        while (in_.Available() < sizeof kXzMagic && in_.Fill()) {
        }
        if (in_.Available() == 0) {
            ended_ = true;
            return;
        }
        // Fewer than six bytes cannot match either, so a short tail is refused, and so are padding
        // zeros.
        if (!StartsWith(in_.Data(), in_.Available(), kXzMagic, sizeof kXzMagic))
            Damaged("xz", in_.Offset(),
                    "is followed by " + std::to_string(in_.Length() - in_.Offset()) + " bytes that are not xz data");
        Begin();
    }

    TInput in_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool ended_ = false;
};

}  // namespace

const char* CompressionName(TCompression c) {
    switch (c) {
    case TCompression::Zstd: return "zstd";
    case TCompression::Xz: return "xz";
    case TCompression::None: break;
    }
    return "none";
}

// A head too short for a mark counts as None, so the caller should pass at least six bytes where
// the payload has them.
TCompression Sniff(const uint8_t* head, size_t n) {
    if (StartsWith(head, n, kZstdMagic, sizeof kZstdMagic)) return TCompression::Zstd;
    if (StartsWith(head, n, kXzMagic, sizeof kXzMagic)) return TCompression::Xz;
    return TCompression::None;
}

// The compression is taken as told and not sniffed here; data of another kind fails in the
// decoder.
std::unique_ptr<TByteSource> OpenSource(TStream& base, uint64_t length, TCompression compression) {
    switch (compression) {
    case TCompression::Zstd: return std::make_unique<TZstdSource>(base, length);
    case TCompression::Xz: return std::make_unique<TXzSource>(base, length);
    case TCompression::None: break;
    }
    return std::make_unique<TStoredSource>(base, length);
}

}  // namespace solid
