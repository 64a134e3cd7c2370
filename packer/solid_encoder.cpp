/*
 * Compresses the bytes written to a stream into one zstd frame or one xz stream and passes the
 * result on to another stream. The constructor settles the level and gives the codec its
 * parameters before any data arrives; Write then feeds the codec, and Finish makes it give up what
 * it still holds. Both work through one fixed buffer, handing each filled part to Emit. With
 * method None no codec is made, and the null codec_ is what sends Write down the plain copying
 * path.
 */
#include "packer/solid_encoder.h"

#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/exceptions.h"

namespace packer {

using solid::TCompression;

namespace {

constexpr size_t kOutputBuffer = 128 * 1024;
// CRC-32 rather than xz's usual CRC-64: as sure a check against damage (the
// setup's seal covers the bytes too), and the one the Linux engine computes
// by tables, several times faster than its bytewise CRC-64.
constexpr lzma_check kXzCheck = LZMA_CHECK_CRC32;

// Takes zstd's size_t results, which carry either a value or an error code, so a caller can check
// a result and still use it, as Finish does. The wrong-size case arises when the bytes written do
// not match the pledged ContentSize.
void Check(size_t r, const char* what) {
    if (!ZSTD_isError(r)) return;
    // The library's own texts are left out of the engines' build.
    std::string reason = ZSTD_getErrorCode(r) == ZSTD_error_memory_allocation ? "out of memory"
                         : ZSTD_getErrorCode(r) == ZSTD_error_srcSize_wrong
                             ? "the input's size is not the size given"
                             : "error " + std::to_string(static_cast<int>(ZSTD_getErrorCode(r)));
    throw Exception(std::string("zstd: ") + what + ": " + reason);
}

std::string LzmaReason(lzma_ret r) {
    switch (r) {
    case LZMA_MEM_ERROR: return "out of memory";
    case LZMA_OPTIONS_ERROR: return "options not supported";
    case LZMA_UNSUPPORTED_CHECK: return "check not supported";
    default: return "error " + std::to_string(static_cast<int>(r));
    }
}

}  // namespace

// Holds the state of one method: a non-null Zstd selects zstd in Write and Finish, null means xz.
struct TSolidEncoder::TCodec {
    ZSTD_CCtx* Zstd = nullptr;
    lzma_stream Xz = LZMA_STREAM_INIT;
    bool XzOpen = false;
    std::vector<uint8_t> Out = std::vector<uint8_t>(kOutputBuffer);

    ~TCodec() {
        ZSTD_freeCCtx(Zstd);
        if (XzOpen) lzma_end(&Xz);
    }
};

TSolidEncoder::TSolidEncoder(TStream& out, const TSolidOptions& options) : output_(out), options_(options) {
    TCompression m = options_.Method;
    // Any negative level means the default, not just -1, so zstd's own negative levels cannot be
    // asked for.
    if (options_.Level < 0) options_.Level = DefaultLevel(m);
    if (m == TCompression::None) return;
    if (options_.Level < MinLevel(m) || options_.Level > MaxLevel(m))
        throw Exception(std::string("level ") + std::to_string(options_.Level) + " is out of " +
                        solid::CompressionName(m) + "'s range " + std::to_string(MinLevel(m)) + ".." +
                        std::to_string(MaxLevel(m)));
    // Owned by the unique_ptr until the end: when a constructor throws, the class's destructor
    // does not run, so codec_ could not free it.
    auto codec = std::make_unique<TCodec>();
    if (m == TCompression::Zstd) {
        codec->Zstd = ZSTD_createCCtx();
        if (!codec->Zstd) throw Exception("zstd: out of memory");
        ZSTD_CCtx* c = codec->Zstd;
        Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, options_.Level), "level");
        Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum");
        if (options_.LongWindow) {
            Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "long distance matching");
            Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, 27), "window");
        }
        // A libzstd built without threads (Debian's static one) offers no
        // workers: it compresses in one thread, alike for every count.
        ZSTD_bounds workers = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
        if (options_.Threads > 0 && !ZSTD_isError(workers.error) && workers.upperBound > 0)
            Check(ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, std::min(options_.Threads, workers.upperBound)),
                  "threads");
        // Zero is a real pledge, for an empty input; only a negative size means unknown.
        if (options_.ContentSize >= 0)
            Check(ZSTD_CCtx_setPledgedSrcSize(c, static_cast<unsigned long long>(options_.ContentSize)), "size");
    } else {
        lzma_options_lzma lz;
        uint32_t preset = static_cast<uint32_t>(options_.Level) | (options_.Extreme ? LZMA_PRESET_EXTREME : 0);
        // A true result means failure here.
        if (lzma_lzma_preset(&lz, preset)) throw Exception("xz: preset " + std::to_string(options_.Level) + " refused");
        // As xz does for a file: a dictionary no larger than the input
        // (from 4 KiB, in whole KiB), which is what the decoder allocates.
        if (options_.ContentSize >= 0 && static_cast<uint64_t>(options_.ContentSize) < lz.dict_size) {
            // Rounds up to whole KiB: 5000 gives 5120, while 100 gives 1024 and is then raised to
            // the 4096 minimum.
            uint64_t d = (static_cast<uint64_t>(options_.ContentSize) + 1023) & ~uint64_t(1023);
            lz.dict_size = static_cast<uint32_t>(d < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : d);
        }
        lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lz}, {LZMA_VLI_UNKNOWN, nullptr}};
        lzma_ret r;
        // One thread asked for also takes the threaded encoder, so its blocks are cut as for any
        // higher count.
        if (options_.Threads > 0) {
            lzma_mt mt{};
            mt.threads = static_cast<uint32_t>(options_.Threads);
            mt.block_size = 0;  // the library's default: three dictionaries
            mt.filters = filters;
            mt.check = kXzCheck;
            r = lzma_stream_encoder_mt(&codec->Xz, &mt);
        } else {
            r = lzma_stream_encoder(&codec->Xz, filters, kXzCheck);
        }
        if (r != LZMA_OK) throw Exception("xz: cannot start the encoder: " + LzmaReason(r));
        codec->XzOpen = true;
    }
    codec_ = codec.release();
}

// Frees the codec without finishing: bytes it still holds are lost unless Finish ran before.
TSolidEncoder::~TSolidEncoder() { delete codec_; }

int32_t TSolidEncoder::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (finished_) throw Exception("the compressed stream was already finished");
    auto* data = static_cast<const uint8_t*>(buffer);
    in_ += static_cast<uint64_t>(count);
    if (!codec_) {
        Emit(data, static_cast<size_t>(count));
        return count;
    }
    std::vector<uint8_t>& out = codec_->Out;
    if (codec_->Zstd) {
        ZSTD_inBuffer in{data, static_cast<size_t>(count), 0};
        // A pass may yield no output, since zstd gathers input internally; the loop ends when the
        // input is consumed, not when all output is out.
        while (in.pos < in.size) {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            Check(ZSTD_compressStream2(codec_->Zstd, &o, &in, ZSTD_e_continue), "compressing");
            Emit(out.data(), o.pos);
        }
    } else {
        lzma_stream& s = codec_->Xz;
        s.next_in = data;
        s.avail_in = static_cast<size_t>(count);
        while (s.avail_in > 0) {
            s.next_out = out.data();
            s.avail_out = out.size();
            lzma_ret r = lzma_code(&s, LZMA_RUN);
            if (r != LZMA_OK) throw Exception("xz: compressing: " + LzmaReason(r));
            Emit(out.data(), out.size() - s.avail_out);
        }
    }
    return count;
}

void TSolidEncoder::Finish() {
    if (finished_) return;
    // Set before the work, so after a failure a second call does nothing and Write refuses more
    // data.
    finished_ = true;
    if (!codec_) return;
    std::vector<uint8_t>& out = codec_->Out;
    if (codec_->Zstd) {
        ZSTD_inBuffer in{nullptr, 0, 0};
        size_t left;
        do {
            ZSTD_outBuffer o{out.data(), out.size(), 0};
            // Returns how much is still to be flushed, zero once the frame is complete. With 300
            // KiB pending, the 128 KiB buffer takes three passes.
            left = ZSTD_compressStream2(codec_->Zstd, &o, &in, ZSTD_e_end);
            Check(left, "ending the frame");
            Emit(out.data(), o.pos);
        } while (left != 0);
    } else {
        lzma_stream& s = codec_->Xz;
        lzma_ret r;
        do {
            s.next_out = out.data();
            s.avail_out = out.size();
            r = lzma_code(&s, LZMA_FINISH);
            if (r != LZMA_OK && r != LZMA_STREAM_END) throw Exception("xz: ending the stream: " + LzmaReason(r));
            // The call that returns LZMA_STREAM_END can also deliver the last bytes, so they are
            // emitted before the loop tests r.
            Emit(out.data(), out.size() - s.avail_out);
        } while (r != LZMA_STREAM_END);
    }
}

}  // namespace packer
