// Member times: --mtime, SOURCE_DATE_EPOCH, and UTC dates.
#include "tools/quarry/member_times.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/dos_time.h"

namespace {

// Turns time texts into seconds since 1970 and picks the date a member gets. CheckMemberTime and
// ParseMemberTime share Parse, the first for its verdict and the second for its value, so a text
// should pass the check before it is parsed. The limit of 15 digits keeps strtoll from
// overflowing.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() <= 15 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Parses text into seconds; false when it names no time.
bool Parse(const std::string& text, int64_t& seconds) {
    if (AllDigits(text)) return seconds = std::strtoll(text.c_str(), nullptr, 10), true;
    if (text.size() > 1 && text[0] == '@' && AllDigits(text.substr(1)))
        return seconds = std::strtoll(text.c_str() + 1, nullptr, 10), true;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // The count in used enforces full width: 2024-01-05 takes 10 characters, while 2024-1-5 takes
    // 8 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used) != 3 || used != 10) return false;
    std::string rest = text.substr(10);
    if (!rest.empty() && (rest[0] == 'T' || rest[0] == ' ')) {
        int n = 0;
        if (std::sscanf(rest.c_str() + 1, "%2d:%2d%n", &hour, &minute, &n) != 2 || n != 5) return false;
        rest = rest.substr(6);
        if (!rest.empty() && rest[0] == ':') {
            if (std::sscanf(rest.c_str() + 1, "%2d%n", &second, &n) != 1 || n != 2) return false;
            rest = rest.substr(3);
        }
    }
    if (rest == "Z") rest.clear();
    if (!rest.empty()) return false;
    const TDosDateTime check{year, month, day, hour, minute, second};
    if (!check.Plausible() || day > 31) return false;
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // Dates before 1970 come out negative and are refused.
    return seconds >= 0;
}

}  // namespace

std::string CheckMemberTime(const std::string& text) {
    int64_t seconds = 0;
    if (Parse(text, seconds)) return "";
    return "not a time: '" + text + "' (give @SECONDS or YYYY-MM-DD[THH:MM[:SS]], UTC)";
}

int64_t ParseMemberTime(const std::string& text) {
    int64_t seconds = 0;
    // The verdict is dropped here, so a text that names no time raises no error.
    Parse(text, seconds);
    return seconds;
}

void ReadSourceDateEpoch(TimeOptions& times) {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    // Unset and empty both leave clampTime as it was.
    if (value == nullptr || *value == '\0') return;
    if (!AllDigits(value))
        throw std::runtime_error(std::string("SOURCE_DATE_EPOCH is '") + value +
                                 "', not a number of seconds since 1970-01-01 00:00:00 UTC");
    times.clampTime = std::strtoll(value, nullptr, 10);
}

int32_t MemberDate(const TimeOptions& times, int64_t modified, int32_t localDate) {
    if (times.mtime) return UnixToDosDateTimeUtc(*times.mtime);
    // The clamp only lowers: with a limit of 300, a time of 500 becomes 300 and 200 stays 200. An
    // explicit mtime has already won above.
    if (times.clampTime) return UnixToDosDateTimeUtc(std::min(modified, *times.clampTime));
    return localDate;
}
