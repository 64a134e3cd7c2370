// The payload an engine is handed: the archive at Start/Size of the setup
// file. The file is opened once and everything is read from that handle:
// first its seal and the block's place in it, so that only bytes this
// engine checked itself are acted on (the name may lead elsewhere by now),
// then every member is tested whole before anything is written, then the
// payload is expanded under one folder under the extraction rule
// (archive/extract_policy.h): nothing outside it, no symlink followed out
// of it, absolute and ".." names refused.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/handoff.h"
#include "platform/no_copy.h"
#include "platform/stream.h"

namespace engine {

// The setup file the hand-off file names, opened and checked: a regular
// file that holds Start + Size, whose first setup block (found as setup32
// finds it) has its payload exactly at Start/Size and a seal that holds.
// Raises Exception saying what is wrong.
class TPayloadSource : private TNoCopy {
public:
    explicit TPayloadSource(const THandOff& handOff);
    ~TPayloadSource();

    // The payload's bytes (position 0 is Start).
    TStream& Payload() { return *window_; }
    const THandOff& HandOff() const { return handOff_; }

private:
    THandOff handOff_;
    std::unique_ptr<TFileStream> file_;
    std::unique_ptr<TWindowStream> window_;
};

struct TPayloadResult {
    int64_t Members = 0;               // tested or written
    std::vector<std::string> Refused;  // "name: reason", nothing written for them (the first few)
    int64_t RefusedCount = 0;          // all of them
};

// Called with each member's native path as it is tested or written.
using TMemberEvent = std::function<void(const std::string& nativePath)>;

// Tests every member of the payload: its sizes and its data's place within
// the payload, its expanded length and its checksum (stored members too).
// Raises Exception naming the member and what is wrong.
TPayloadResult TestPayload(TPayloadSource& source, const TMemberEvent& onMember = {});

// Expands the payload under folder (made when missing); members the rules
// refuse are counted in Refused and passed over. Raises Exception on a
// failure to read or write, naming the member.
TPayloadResult ExpandPayload(TPayloadSource& source, const std::string& folder, const TMemberEvent& onMember = {});

// An exception's message with the system's reason where it carries one
// ("Cannot create file x: No space left on device").
std::string Describe(const std::exception& e);

// A message that names a core-form path, or a folder above it (a failure
// names the one it failed on), names it natively instead.
std::string WithNativePath(std::string text, std::string corePath);

}  // namespace engine
