// Expands an archive image the way `quarry extract -C DIR` does, inside a
// sandbox, and checks that nothing appeared, changed or vanished outside
// DIR. Shared by the file-writing fuzz targets and the test that replays
// their regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TQuarry;

// False, with the problem described, when the expansion touched anything
// outside the chosen directory. Inputs whose members claim more than 1 MiB
// are passed over (true): their size, not their names, would be the test.
bool ExtractInSandbox(const uint8_t* data, size_t size, std::string& problem);

// Makes the sandbox afresh and calls write with its chosen directory (a
// native, absolute path; the current directory is then its grandparent, so
// that "b/out" names it too). False, with the problem described, when
// anything outside the chosen directory appeared, changed or vanished, or
// a symbolic link left inside it leads out of it, followed as the system
// follows it (the sandbox's own traps excepted: they are the user's).
bool WriteInSandbox(const std::function<void(const std::string& chosen)>& write, std::string& problem);

// The chosen directory of the sandbox (core form, no final '\'), for
// inputs that name it, such as an absolute name that walks back out of it.
std::string SandboxChosenDir();

// Whether every member scanner finds in image claims at most limit bytes
// unpacked (what it reads of an image it cannot scan to the end counts).
// Damaged inputs are passed over when they claim more: their size would ask
// for gigabytes of output, which is slow, not wrong.
bool ClaimsAtMost(TQuarry& scanner, const std::vector<uint8_t>& image, int64_t limit);
