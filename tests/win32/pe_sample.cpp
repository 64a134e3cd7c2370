// A small Windows program that stands in for the setup stub in the image
// tests: like the stub, it keeps the block's marker among its constants, so
// the image's end must lie behind that copy.
#include <cstdio>

#include "bootstrap/payload_layout.h"

int main() { return std::puts(payload_layout::kMarker) < 0 ? 1 : 0; }
