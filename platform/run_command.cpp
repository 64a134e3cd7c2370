// The system-free part of running an author's command.
#include "platform/run_command.h"

namespace platform {

// Walks the line once, dropping quotes and stopping at the first unquoted blank: "my app"/run -x
// gives my app/run.
std::string FirstWord(const std::string& commandLine) {
    std::string word;
    size_t i = commandLine.find_first_not_of(" \t");
    char quote = 0;
    // An empty or all-blank line gives npos here, so the word stays empty.
    for (; i != std::string::npos && i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t') {
            break;
        } else {
            word += c;
        }
    }
    return word;
}

}  // namespace platform
