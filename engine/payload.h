// The payload an engine is handed: the archive at Start/Size of the setup
// file. Tested whole before anything is written, then expanded under one
// folder under the extraction rule (archive/extract_policy.h): nothing
// outside it, no symlink followed out of it, absolute and ".." names
// refused.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/handoff.h"

namespace engine {

struct TPayloadResult {
    std::vector<std::string> Members;  // tested or written, native form
    std::vector<std::string> Refused;  // "name: reason", nothing written for them
};

// Tests every member of the payload (checksums included); raises Exception
// naming the setup file, or the member, and what is wrong.
TPayloadResult TestPayload(const THandOff& handOff);

// Expands the payload under folder (made when missing); members the rules
// refuse are listed in Refused and passed over. Raises Exception on a
// failure to read or write, naming the member.
TPayloadResult ExpandPayload(const THandOff& handOff, const std::string& folder);

// An exception's message with the system's reason where it carries one
// ("Cannot create file x: No space left on device").
std::string Describe(const std::exception& e);

}  // namespace engine
