// The decoders of the packed methods. Each reads through the CodecState's
// input routines and writes through its output routines.
#pragma once

#include <cstdint>

#include "codecs/codec.h"

void ExpandRle(CodecState& io);                          // method 1
void ExpandLzh(CodecState& io, int32_t expandedSize);    // method 2
void ExpandLh5(CodecState& io, int32_t expandedSize);    // method 4
