#include "archive/quarry.h"

const char* const MethodIDs[5] = {"NON", "RLE", "LZH", "CUS", "LH5"};

int32_t TQuarry::ExpandStream(TStream& dest, TStream& source, int32_t packedSize,
                              int32_t expandedSize, uint8_t method) {
    return ExpandCodecStream(dest, source, packedSize, expandedSize, method, OnShowProgress);
}
