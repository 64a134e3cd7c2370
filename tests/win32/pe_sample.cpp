// A small Windows program that stands in for the setup stub in the image
// tests: like the stub, it keeps the block's marker among its constants, so
// the image's end must lie behind that copy.
#include <cstdio>

// The block's marker, written out in full so that it lands in the image.
static const char kMarkerConstant[] = "VlT_!";

int main() { return std::puts(kMarkerConstant) < 0 ? 1 : 0; }
