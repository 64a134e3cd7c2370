// libFuzzer target for the engine's reading of the hand-off file and of
// the payload the file points at. See fuzz/README.md.
//
// Input: the hand-off file's bytes. It is read as an engine reads it
// (ReadHandOff, and the INI text by the stock engine's rules); where it
// names a payload, the payload is tested at its Start and Size in a setup
// file of this target's own (the named Source is put aside: a fuzzed path
// could name anything on the machine). That file is a sealed setup whose
// payload, a small stored archive, lies at offset kPayloadStart, so the
// seeds reach a good payload and their mutations every bound around it.
//
// Every run must end with a hand-off or the reader's Exception; a hand-off
// read must hold what the file says, and a payload test must pass only
// for bytes inside the setup file, or end with the engine's Exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/handoff.h"
#include "engine/payload.h"
#include "format/handoff_arguments.h"
#include "format/handoff_keys.h"
#include "format/payload_layout.h"
#include "format/seal_layout.h"
#include "format/stock_engine_ini.h"
#include "fuzz/scratch_file.h"
#include "platform/exceptions.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kPayloadStart = 100;

void Put(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

void PutLe(std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A stored archive of two members, as the packer writes one.
std::string StoredArchive() {
    const std::vector<std::pair<std::string, std::string>> files = {{"readme.txt", "hello\r\n"},
                                                                    {"sub\\data.bin", std::string("\0\1\2\3", 4)}};
    std::string body;
    int64_t total = 0;
    for (const auto& [name, content] : files) {
        uint32_t sum = 0;
        for (unsigned char c : content) sum += c;
        PutLe(body, name.size(), 2);
        PutLe(body, 0x00210000, 4);  // date
        PutLe(body, 0x20, 2);        // attributes
        PutLe(body, content.size(), 4);
        PutLe(body, content.size(), 4);
        PutLe(body, 0, 1);  // stored
        PutLe(body, sum & 0x7FFFFFFF, 4);
        PutLe(body, 0, 4);
        body += name + content;
        total += static_cast<int64_t>(content.size());
    }
    std::string archive = "ZOLK\x1aNON";
    PutLe(archive, static_cast<uint64_t>(total), 4);
    PutLe(archive, 1, 1);
    PutLe(archive, 0, 4);
    PutLe(archive, 0, 4);
    return archive + body;
}

// A sealed setup: an ELF header alone as its image (it ends at 64), the
// block with a setup archive of filler bytes and the payload at
// kPayloadStart, the seal, and bytes behind it that belong to nothing.
std::string SealedSetup(const std::string& payload) {
    std::string image(64, '\0');
    image.replace(0, 7, "\x7F" "ELF\x02\x01\x01");
    image[52] = 64;  // e_ehsize
    const auto marker = payload_layout::Marker();
    const int64_t archiveLength = kPayloadStart - 64 - payload_layout::kBlockHeaderSize;
    std::string block(marker.begin(), marker.end());
    PutLe(block, static_cast<uint64_t>(archiveLength), 4);
    PutLe(block, payload.size(), 4);
    block += std::string(static_cast<size_t>(archiveLength), 'S') + payload;
    const auto trailer = seal_layout::Trailer(static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()))));
    return image + block + std::string(trailer.begin(), trailer.end()) + std::string(40, 'T');
}

struct TFiles {
    TFuzzScratchFile handOff{"handoff_fuzz", ".ini"}, setup{"handoff_fuzz", ".setup"};
    int64_t setupSize = 0;
    TFiles() {
        const std::string bytes = SealedSetup(StoredArchive());
        Put(setup.Path(), bytes);
        setupSize = static_cast<int64_t>(bytes.size());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const TFiles files;
    const std::string text(reinterpret_cast<const char*>(data), size);
    Put(files.handOff.Path(), text);

    // The INI text: every entry of [Params] reads back as listed.
    using handoff_keys::kKeys;
    using handoff_keys::kSection;
    const auto ini = setup_format::TStockEngineIni::Parse(text);
    for (const auto& [key, value] : ini.Entries(kSection)) {
        if (!ini.HasKey(kSection, key) || ini.Value(kSection, key, "\x01") != value) std::abort();
        if (!key.empty() && (key.front() == ' ' || key.back() == ' ')) std::abort();
    }

    engine::THandOff h;
    try {
        h = engine::ReadHandOff(files.handOff.Path().string());
    } catch (const Exception&) {
        return 0;
    }
    if (h.Start < 0 || h.Size <= 0) std::abort();
    if (h.Source != ini.Value(kSection, kKeys[handoff_keys::kSource]) ||
        h.Temp != ini.Value(kSection, kKeys[handoff_keys::kTemp]))
        std::abort();
    // [Arguments]: Count= of them, each its key's value decoded.
    using handoff_keys::kArgumentsSection;
    if (ini.HasSection(kArgumentsSection)) {
        const std::string count = ini.Value(kArgumentsSection, handoff_keys::kArgumentCountKey);
        if (std::strtoll(count.c_str(), nullptr, 10) != static_cast<long long>(h.Arguments.size())) std::abort();
        for (size_t i = 0; i < h.Arguments.size(); ++i) {
            std::string argument;
            if (!setup_format::DecodeHandOffArgument(ini.Value(kArgumentsSection, std::to_string(i + 1)),
                                                     argument) ||
                argument != h.Arguments[i])
                std::abort();
        }
    } else if (!h.Arguments.empty()) {
        std::abort();
    }

    h.Source = files.setup.Path().string();
    try {
        engine::TPayloadSource source(h);
        const engine::TPayloadResult result = engine::TestPayload(source);
        if (result.Members == 0) std::abort();
        // Passed: the payload is the setup's own, inside the file.
        if (h.Start != kPayloadStart || h.Size > files.setupSize - h.Start) std::abort();
    } catch (const Exception&) {
    }
    return 0;
}
