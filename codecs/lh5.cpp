#include "codecs/decoders.h"

void ExpandLh5(CodecState&, int32_t) {
    throw Exception("LH5 expansion is not available in this build");
}
