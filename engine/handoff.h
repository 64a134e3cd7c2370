// What an installer engine reads: the hand-off file setup32 passes as its one
// argument (the script beside it is read with format/stock_engine_ini.h).
// Shared by the demo engine and the stock engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Section [Params] of the hand-off file: where the payload lies (Start, Size
// in Source) and the read-me and staged archive setup32 expanded.
struct THandOff {
    std::string Path;  // the hand-off file itself, native form
    int64_t Start = 0;
    int64_t Size = 0;
    std::string Source, ReadMe, Temp;  // as written there
    // Section [Arguments]: the setup's own arguments, decoded; none when
    // the section is missing.
    std::vector<std::string> Arguments;
    // The folder that holds the hand-off file, install.ini and the engine.
    std::string Folder() const;
};

// Reads the hand-off file; raises Exception with a message that names the
// file and what is wrong (no such file, no [Params], a key missing, a
// Start/Size that is no number or names no payload, an [Arguments] section
// whose Count or arguments cannot be read).
THandOff ReadHandOff(const std::string& nativePath);

}  // namespace engine
