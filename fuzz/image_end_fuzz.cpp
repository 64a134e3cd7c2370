// libFuzzer target for the readers of where an executable image ends (ELF,
// PE) on arbitrary files. See fuzz/README.md.
//
// Input: the file's bytes. The end is asked for in every form the system
// uses: the PE reader on the bytes in memory and on a stream, and the
// format-choosing reader on a memory stream, on the bootstrapper's file
// stream and on the tools' file stream (both on the same bytes written to a
// file). Every form must give the same answer (the same end, or the same
// refusal); a PE end lies inside the file, a stream keeps its position
// where the reader promises so, and nothing but the reader's own refusal
// may escape.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format/image_end.h"
#include "format/pe_image.h"
#include "fuzz/scratch_file.h"
#include "platform/filesys.h"
#include "platform/native_file.h"
#include "platform/stream.h"

namespace fs = std::filesystem;

namespace {

// What a reader answered: an end, -1 for "no image" (the format-choosing
// reader's refusal), or -2 for the PE reader's EInvalidImage.
constexpr int64_t kInvalidImage = -2;

[[noreturn]] void Disagree(const char* what, int64_t a, int64_t b) {
    std::fprintf(stderr, "image_end_fuzz: %s: %lld against %lld\n", what, static_cast<long long>(a),
                 static_cast<long long>(b));
    std::abort();
}

template <typename F>
int64_t PeAnswer(F&& read) {
    try {
        return read();
    } catch (const EInvalidImage&) {
        return kInvalidImage;
    }
}

// The PE reader on a stream placed at start: the end, and the position
// back at start on success.
int64_t PeOnStream(TStream& s, int64_t start) {
    s.SetPosition(start);
    const int64_t end = PeAnswer([&] { return pe_image::ImageEnd(s); });
    if (end >= 0 && s.Position() != start) Disagree("PE stream position not kept", s.Position(), start);
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const int64_t fileSize = static_cast<int64_t>(size);
    // Where a stream stands when the PE reader is called: anywhere.
    const int64_t start = size == 0 ? 0 : static_cast<int64_t>(data[size - 1]) % (fileSize + 1);

    const int64_t peMemory = PeAnswer([&] { return pe_image::ImageEnd(data, size); });
    if (peMemory >= 0 && (peMemory > fileSize)) Disagree("PE end outside the file", peMemory, fileSize);
    TMemoryStream memory(bytes);
    const int64_t peStream = PeOnStream(memory, start);
    if (peStream != peMemory) Disagree("PE memory and memory stream", peMemory, peStream);

    const int64_t chosen = setup_format::ImageEnd(memory);
    const bool mz = size >= 2 && data[0] == 'M' && data[1] == 'Z';
    if (mz) {
        if (chosen != (peMemory == kInvalidImage ? -1 : peMemory)) Disagree("image end and PE end", chosen, peMemory);
    } else {
        TMemoryStream again(bytes);
        if (chosen != setup_format::ElfImageEnd(again)) Disagree("image end and ELF end", chosen, -3);
    }
    if (chosen < -1) Disagree("image end below -1", chosen, -1);

    // The same bytes as a file, read through both file streams.
    static const TFuzzScratchFile scratch("image_end_fuzz", "");
    const fs::path& path = scratch.Path();
    scratch.Write(data, size);
    {
        TFileStream file(platform::CorePath(path.string()), TFileMode::fmOpenRead);
        const int64_t fromFile = setup_format::ImageEnd(file);
        if (fromFile != chosen) Disagree("memory stream and file stream", chosen, fromFile);
        if (PeOnStream(file, start) != peMemory) Disagree("PE memory and file stream", peMemory, -3);
    }
    {
        TNativeFileStream file(path);
        const int64_t fromFile = setup_format::ImageEnd(file);
        if (fromFile != chosen) Disagree("memory stream and native file stream", chosen, fromFile);
        if (PeOnStream(file, start) != peMemory) Disagree("PE memory and native file stream", peMemory, -3);
    }
    return 0;
}
