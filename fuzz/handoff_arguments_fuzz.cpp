// libFuzzer target for the escaping of the setup's own arguments in the
// hand-off file's [Arguments] section. See fuzz/README.md.
//
// Input: any bytes, taken twice. As an argument: its encoding is printable
// ASCII with nothing an INI reader drops, cuts or trims (no quote, comment
// mark or blank at either end), it reads back unchanged from a hand-off
// text through the engine's INI reader, and it decodes to the argument. As
// a value from a file: decoding never crashes, and what it decodes to is
// encoded and decoded again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/handoff_arguments.h"
#include "format/handoff_keys.h"
#include "format/stock_engine_ini.h"

namespace {

bool Plain(const std::string& value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F || c == '"' || c == '\'' || c == ';' || c == '#') return false;
    }
    return value.empty() || (value.front() != ' ' && value.back() != ' ');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using setup_format::DecodeHandOffArgument;
    using setup_format::EncodeHandOffArgument;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    const std::string encoded = EncodeHandOffArgument(bytes);
    if (!Plain(encoded)) std::abort();
    std::string decoded;
    if (!DecodeHandOffArgument(encoded, decoded) || decoded != bytes) std::abort();
    using handoff_keys::kArgumentCountKey;
    using handoff_keys::kArgumentsSection;
    const std::string text = std::string("[") + kArgumentsSection + "]\r\n" + kArgumentCountKey + "=1\r\n1=" +
                             encoded + "\r\n";
    const auto ini = setup_format::TStockEngineIni::Parse(text);
    if (ini.Value(kArgumentsSection, "1", "\x01") != encoded) std::abort();

    std::string argument;
    if (DecodeHandOffArgument(bytes, argument)) {
        std::string again;
        if (!DecodeHandOffArgument(EncodeHandOffArgument(argument), again) || again != argument) std::abort();
    }
    return 0;
}
