// Decodes the solid stream that lies at START, LENGTH bytes long, in FILE
// (zstd, xz or stored, told by its first bytes) into OUT, with the stock
// engine's decoders, for the Windows builds' tests under Wine.
//
//   solid_decode FILE START LENGTH OUT
//
// Exit status 0 when it decoded; 1, with the reason on standard error, when
// the stream was refused; 2 for wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "platform/stream.h"
#include "solid/solid_source.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: solid_decode FILE START LENGTH OUT\n");
        return 2;
    }
    try {
        TFileStream file(argv[1], TFileMode::fmOpenRead);
        const int64_t start = std::strtoll(argv[2], nullptr, 10);
        const int64_t length = std::strtoll(argv[3], nullptr, 10);
        uint8_t head[8] = {};
        file.SetPosition(start);
        file.Read(head, sizeof head);
        TWindowStream region(file, start, length);
        auto source = solid::OpenSource(region, static_cast<uint64_t>(length), solid::Sniff(head, sizeof head));
        TFileStream out(argv[4], TFileMode::fmCreate);
        std::vector<uint8_t> buf(1 << 16);
        while (size_t got = source->Read(buf.data(), buf.size())) out.WriteBuffer(buf.data(), static_cast<int32_t>(got));
        std::printf("%s: %lld bytes from %llu\n", solid::CompressionName(solid::Sniff(head, sizeof head)),
                    static_cast<long long>(out.Size()), static_cast<unsigned long long>(source->Consumed()));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solid_decode: %s\n", e.what());
        return 1;
    }
}
