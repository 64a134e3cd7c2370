// The manifest of a Windows executable (its RT_MANIFEST resource 1) and the
// execution level it asks the system for: read, and rewritten in place in
// the stub before a setup block is appended, so that the image keeps its
// layout (no resource moves, the resource keeps its size) and can still be
// signed afterwards. Only the tools use it, never the bootstrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "format/pe_image.h"

namespace pe_image {

// The levels of requestedExecutionLevel a setup can ask for.
inline constexpr char kLevelUser[] = "asInvoker";
inline constexpr char kLevelAdmin[] = "requireAdministrator";

// Where the manifest's bytes lie in the file; length 0: the program has none.
struct TManifestSpan {
    size_t offset = 0;
    size_t length = 0;
};

// Raises EInvalidImage when the headers or the resource directory are broken.
TManifestSpan FindManifest(const uint8_t* data, size_t size);

// The level attribute of the manifest's requestedExecutionLevel; empty when
// there is no manifest or it asks for no level.
std::string ExecutionLevel(const uint8_t* data, size_t size);

// Writes level into the manifest's requestedExecutionLevel, in the room its
// attribute and the blanks behind it take (the value is padded with
// blanks), and brings the header's checksum up to date when it is set.
// Raises EInvalidImage when the image is broken, Exception when it has no
// manifest, no such element, or no room for the level.
void SetExecutionLevel(std::vector<uint8_t>& image, const std::string& level);

}  // namespace pe_image
