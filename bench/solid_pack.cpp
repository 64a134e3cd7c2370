// The solid payload's encoder and decoder as this build makes them, on one
// file: compressed size, seconds to compress (TSolidEncoder) and to decode
// (solid::OpenSource). bench/solid_levels.sh runs it beside the tools.
//
//   solid_pack FILE zstd|xz LEVEL [--extreme] [--long] [--threads N]
//
// Prints one line: bytes compress-seconds decode-seconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "packer/solid_encoder.h"
#include "platform/stream.h"
#include "solid/solid_source.h"

namespace {

// The steady clock never steps back, so a change of the system time during a run cannot distort a
// figure.
double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: solid_pack FILE zstd|xz LEVEL [--extreme] [--long] [--threads N]\n");
        return 2;
    }
    try {
        packer::TSolidOptions options;
        options.Method = std::strcmp(argv[2], "xz") == 0 ? solid::TCompression::Xz : solid::TCompression::Zstd;
        options.Level = std::atoi(argv[3]);
        for (int i = 4; i < argc; ++i) {
            // Of these flags only --threads takes a value, and it advances i past that value so
            // the loop does not test it as a flag.
            if (std::strcmp(argv[i], "--extreme") == 0) options.Extreme = true;
            else if (std::strcmp(argv[i], "--long") == 0) options.LongWindow = true;
            else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) options.Threads = std::atoi(argv[++i]);
        }
        // The whole file is in memory before the first clock starts, so reading it counts in
        // neither time.
        TFileStream file(argv[1], TFileMode::fmOpenRead);
        std::vector<uint8_t> data(static_cast<size_t>(file.Size()));
        file.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
        options.ContentSize = static_cast<int64_t>(data.size());

        TMemoryStream packed;
        auto start = std::chrono::steady_clock::now();
        {
            // The encoder lives in its own scope, so its destruction is over before packed is read
            // back, and counts as compression time.
            packer::TSolidEncoder encoder(packed, options);
            // Input goes in as slices of at most 1 MiB: 2,500,000 bytes make two writes of
            // 1,048,576 and one of 402,848. An empty file makes no write and goes straight to
            // Finish.
            for (size_t at = 0; at < data.size(); at += 1 << 20) {
                size_t n = std::min<size_t>(1 << 20, data.size() - at);
                encoder.WriteBuffer(data.data() + at, static_cast<int32_t>(n));
            }
            encoder.Finish();
        }
        const double compress = Since(start);

        // Decoding reads the same stream the encoder wrote, so it has to start again from position
        // 0.
        packed.SetPosition(0);
        start = std::chrono::steady_clock::now();
        // Opening the source falls inside the timed part, so the decoder's set-up counts as
        // decoding.
        auto source = solid::OpenSource(packed, packed.Data().size(), options.Method);
        std::vector<uint8_t> buf(1 << 16);
        uint64_t total = 0;
        while (size_t got = source->Read(buf.data(), buf.size())) total += got;
        const double decode = Since(start);
        // Only the decoded length is compared; on a mismatch no figures are printed and the exit
        // code is 1.
        if (total != data.size()) {
            std::fprintf(stderr, "solid_pack: decoded %llu bytes of %zu\n", static_cast<unsigned long long>(total),
                         data.size());
            return 1;
        }
        std::printf("%zu %.2f %.2f\n", packed.Data().size(), compress, decode);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solid_pack: %s\n", e.what());
        return 1;
    }
}
