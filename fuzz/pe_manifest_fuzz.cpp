// libFuzzer target for the manifest of a Windows executable: finding it,
// reading its execution level and rewriting the level in place. See
// fuzz/README.md.
//
// Input: the executable's bytes. Every run must end with a span inside the
// file or the image's Exception. Then each level a setup can ask for (and
// one longer than any room a stub leaves, so the refusal is reached) is
// written into a copy: a refused rewrite leaves the copy as it was; a
// rewrite keeps the file's size, the manifest where it was at the same
// size, touches nothing but the manifest and the header's checksum, and
// reading the copy back gives the level written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "format/pe_manifest.h"
#include "platform/exceptions.h"

namespace {

constexpr size_t kChecksumField = 64;  // within the optional header

// Where the header's checksum lies; any rewrite may change those 4 bytes.
size_t ChecksumAt(const std::vector<uint8_t>& image) {
    const size_t pe = image[0x3C] | size_t{image[0x3D]} << 8 | size_t{image[0x3E]} << 16 | size_t{image[0x3F]} << 24;
    return pe + 4 + 20 + kChecksumField;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pe_image::TManifestSpan span;
    std::string level;
    try {
        span = pe_image::FindManifest(data, size);
        level = pe_image::ExecutionLevel(data, size);
    } catch (const Exception&) {
        return 0;
    }
    if (span.offset > size || span.length > size - span.offset) std::abort();
    if (span.length == 0 && !level.empty()) std::abort();
    if (level.size() > span.length) std::abort();

    const std::vector<uint8_t> original(data, data + size);
    const size_t checksum = ChecksumAt(original);
    for (const std::string& wanted :
         {std::string(pe_image::kLevelUser), std::string(pe_image::kLevelAdmin), std::string("highestAvailable"),
          std::string(64, 'x')}) {
        std::vector<uint8_t> image = original;
        try {
            pe_image::SetExecutionLevel(image, wanted);
        } catch (const Exception&) {
            if (image != original) std::abort();  // refused, yet written
            continue;
        }
        if (span.length == 0) std::abort();  // no manifest, yet written
        if (image.size() != original.size()) std::abort();
        for (size_t i = 0; i < image.size(); ++i) {
            const bool inManifest = i >= span.offset && i - span.offset < span.length;
            const bool inChecksum = i >= checksum && i - checksum < 4;
            if (!inManifest && !inChecksum && image[i] != original[i]) std::abort();
        }
        pe_image::TManifestSpan after;
        std::string read;
        try {
            after = pe_image::FindManifest(image.data(), image.size());
            read = pe_image::ExecutionLevel(image.data(), image.size());
        } catch (const Exception&) {
            std::abort();  // the rewrite broke the image
        }
        if (after.offset != span.offset || after.length != span.length) std::abort();
        if (read != wanted) std::abort();
    }
    return 0;
}
