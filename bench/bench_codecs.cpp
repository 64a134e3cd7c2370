// Decoder throughput (bytes of output per second) of the packed methods,
// each stream expanded through ExpandCodecStream into a TNullStream, over and
// over, so the figures include the per-member set-up a real expansion pays.
//
// Streams:
//   LH5 (4)  every -lh5- member of tests/data/lh5/*.zolk (jlha's encoder)
//   LZH (2)  tests/data/lzh/text.lzh and random.lzh (the reference encoder)
//   RLE (1)  our run-length encoder's output for a few LH5 fixture originals
//
// usage: bench_codecs [--data-dir=DIR] [--archive=FILE]... [benchmark flags...]
// DIR is tests/data of the source tree; without the flag, $SETUP32_TEST_DATA,
// then $SETUP32_SOURCE_DIR/tests/data, then ../../tests/data beside this
// program (build-*/bin/bench_codecs) are tried. Each --archive adds the
// RLE, LZH and LH5 members of one of our archives (for instance the corpus
// archives that compare.sh makes) to the streams.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/codec.h"
#include "codecs/methods.h"
#include "format/archive_format.h"
#include "packer/encoders.h"
#include "platform/stream.h"

namespace {

namespace fs = std::filesystem;

struct Stream {
    std::string label;
    uint8_t method;
    std::vector<uint8_t> packed;
    int32_t expandedSize;
    uint32_t checksum;  // byte sum of the expected output
};

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "bench_codecs: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t ByteSum(const std::vector<uint8_t>& b) {
    uint32_t s = 0;
    for (uint8_t v : b) s += v;
    return s;
}

// The members of one of our archives with the given method.
void AddArchiveMembers(const fs::path& archive, uint8_t method, std::vector<Stream>& out) {
    auto b = ReadAll(archive);
    size_t pos = archive_format::kArchiveHeaderSize;
    while (b.size() >= pos + archive_format::kMemberHeaderSize) {
        MemberHeader h;
        h.Decode(b.data() + pos);
        pos += archive_format::kMemberHeaderSize;
        if (h.NameLength < 0 || h.CompressedSize < 0 ||
            b.size() - pos < static_cast<size_t>(h.NameLength) + static_cast<size_t>(h.CompressedSize)) {
            std::fprintf(stderr, "bench_codecs: %s is damaged\n", archive.c_str());
            std::exit(2);
        }
        std::string name(b.begin() + static_cast<ptrdiff_t>(pos),
                         b.begin() + static_cast<ptrdiff_t>(pos) + h.NameLength);
        pos += static_cast<size_t>(h.NameLength);
        if (h.Method == method) {
            Stream s;
            s.label = archive.stem().string() + "/" + name;
            s.method = method;
            s.packed.assign(b.begin() + static_cast<ptrdiff_t>(pos),
                            b.begin() + static_cast<ptrdiff_t>(pos) + h.CompressedSize);
            s.expandedSize = h.UnpackedSize;
            s.checksum = static_cast<uint32_t>(h.Checksum);
            out.push_back(std::move(s));
        }
        pos += static_cast<size_t>(h.CompressedSize);
    }
}

std::vector<Stream> LoadStreams(const fs::path& data) {
    std::vector<Stream> streams;
    std::vector<fs::path> archives;
    for (const auto& e : fs::directory_iterator(data / "lh5"))
        if (e.path().extension() == ".zolk") archives.push_back(e.path());
    std::sort(archives.begin(), archives.end());
    for (const auto& a : archives) AddArchiveMembers(a, archive_format::kLh5, streams);

    for (const char* name : {"text", "random"}) {
        auto raw = ReadAll(data / "lzh" / (std::string(name) + ".raw"));
        streams.push_back({std::string("lzh/") + name, archive_format::kLzh,
                           ReadAll(data / "lzh" / (std::string(name) + ".lzh")),
                           static_cast<int32_t>(raw.size()), ByteSum(raw)});
    }

    for (const char* name : {"text.txt", "binary.bin", "repeat.txt"}) {
        auto raw = ReadAll(data / "lh5" / "originals" / name);
        streams.push_back({std::string("rle/") + name, archive_format::kRle, PackRle(raw.data(), raw.size()),
                           static_cast<int32_t>(raw.size()), ByteSum(raw)});
    }
    return streams;
}

void BM_Expand(benchmark::State& state, const Stream* s) {
    // A decoder that gives wrong bytes has no speed worth reporting.
    {
        TMemoryStream source(s->packed);
        TNullStream sink;
        int32_t sum = 0;
        try {
            sum = ExpandCodecStream(sink, source, static_cast<int32_t>(s->packed.size()), s->expandedSize,
                                    s->method, nullptr);
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
        if (static_cast<uint32_t>(sum) != s->checksum || sink.Size() < s->expandedSize) {
            state.SkipWithError("the decoder's output does not match the original");
            return;
        }
    }
    TMemoryStream source(s->packed);
    for (auto _ : state) {
        source.SetPosition(0);
        TNullStream sink;
        benchmark::DoNotOptimize(ExpandCodecStream(sink, source, static_cast<int32_t>(s->packed.size()),
                                                   s->expandedSize, s->method, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s->expandedSize);
    state.counters["ratio"] = static_cast<double>(s->packed.size()) / (s->expandedSize ? s->expandedSize : 1);
}

// Takes every --archive=FILE out of argv.
std::vector<fs::path> TakeArchives(int& argc, char** argv) {
    const char* flag = "--archive=";
    std::vector<fs::path> archives;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
            archives.emplace_back(argv[i] + std::strlen(flag));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return archives;
}

fs::path FindDataDir(int& argc, char** argv) {
    const char* flag = "--data-dir=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) {
            fs::path p = argv[i] + std::strlen(flag);
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            return p;
        }
    }
    if (const char* d = std::getenv("SETUP32_TEST_DATA")) return d;
    if (const char* d = std::getenv("SETUP32_SOURCE_DIR")) return fs::path(d) / "tests" / "data";
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (!ec) return self.parent_path().parent_path().parent_path() / "tests" / "data";
    return "tests/data";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<fs::path> archives = TakeArchives(argc, argv);
    fs::path data = FindDataDir(argc, argv);
    if (!fs::is_directory(data / "lh5") || !fs::is_directory(data / "lzh")) {
        std::fprintf(stderr,
                     "bench_codecs: no fixtures under %s (give --data-dir=SOURCE/tests/data or set "
                     "SETUP32_SOURCE_DIR)\n",
                     data.c_str());
        return 2;
    }
    static std::vector<Stream> streams = LoadStreams(data);
    for (const fs::path& a : archives)
        for (uint8_t method : {archive_format::kLh5, archive_format::kLzh, archive_format::kRle})
            AddArchiveMembers(a, method, streams);
    for (const Stream& s : streams) {
        std::string name = std::string("Expand/") + codec_methods::FindMethod(s.method)->id + "/" + s.label;
        benchmark::RegisterBenchmark(name.c_str(), BM_Expand, &s);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
