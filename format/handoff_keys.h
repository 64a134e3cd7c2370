// The hand-off file setup32 writes for the engine: one section, its keys in
// the order setup32 writes them.
#pragma once

#include <cstddef>

namespace handoff_keys {

alignas(1) constexpr char kSection[] = "Params";

// Indexes into kKeys, in written order.
enum Key : size_t {
    kStart,   // where the payload starts in Source, in bytes
    kSize,    // the payload's length in bytes
    kSource,  // the setup executable
    kReadMe,  // the read-me setup32 expanded
    kTemp,    // the staged setup archive
    kKeyCount
};

constexpr const char* kKeys[kKeyCount] = {"Start", "Size", "Source", "ReadMe", "Temp"};

}  // namespace handoff_keys

// Section [Arguments], written only when the setup was started with
// arguments of its own: Count=N, then keys "1" to "N", each one argument
// as format/handoff_arguments.h encodes it. setup32 only passes them on;
// an engine that knows nothing of the section is unaffected.
namespace handoff_keys {

alignas(1) constexpr char kArgumentsSection[] = "Arguments";
constexpr const char* kArgumentCountKey = "Count";

}  // namespace handoff_keys
