#include "codecs/decoders.h"

void ExpandLzh(CodecState&, int32_t) {
    throw Exception("LZH expansion is not available in this build");
}
