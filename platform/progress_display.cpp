// The system-free part of the expansion's progress: its text.
#include "platform/progress_display.h"

namespace platform {

namespace {

constexpr double kEstimateAfter = 1.0;  // seconds of work before a time left means anything

// value / 10^decimals, rounded down, with that many decimals ("12.4").
std::string Decimal(int64_t value, int64_t scale, int decimals) {
    int64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    // 12400000 with scale 1000000 and one decimal: unit 10, divisor 100000, shown 124, so "12.4".
    // unit must divide scale, and a larger unit would make the divisor zero.
    const int64_t shown = value / (scale / unit);
    std::string fraction = std::to_string(shown % unit);
    // Keeps leading zeros: 1050000000 bytes in GB leave a remainder of 5, shown as "1.05" and not
    // "1.5".
    fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
    return std::to_string(shown / unit) + "." + fraction;
}

std::string Size(int64_t bytes) {
    if (bytes < 1000 * 1000) return Decimal(bytes, 1000, 1) + " kB";
    if (bytes < int64_t{1000} * 1000 * 1000) return Decimal(bytes, 1000 * 1000, 1) + " MB";
    return Decimal(bytes, int64_t{1000} * 1000 * 1000, 2) + " GB";
}

}  // namespace

std::string ProgressText(int64_t bytes, int64_t files, int64_t totalBytes, double seconds) {
    std::string text = "Installing: " + Size(bytes);
    // Once bytes pass the total, share and time left are both dropped.
    const bool known = totalBytes > 0 && bytes <= totalBytes;
    if (known) {
        text += " of " + Size(totalBytes) + " (" + std::to_string(bytes * 100 / totalBytes) + "%)";
    }
    text += ", " + std::to_string(files) + (files == 1 ? " file" : " files");
    if (known && bytes > 0 && seconds >= kEstimateAfter) {
        // Takes the average rate so far: 20 of 80 MB in 10 seconds leaves 10 * 60 / 20 = 30
        // seconds.
        const double left = seconds * static_cast<double>(totalBytes - bytes) / static_cast<double>(bytes);
        // Rounded before the split into minutes, so 59.6 gives "1:00", not "0:60".
        const auto whole = static_cast<int64_t>(left + 0.5);
        const std::string secondsPart = std::to_string(whole % 60);
        text += ", " + std::to_string(whole / 60) + ":" + (secondsPart.size() < 2 ? "0" : "") + secondsPart + " left";
    }
    return text;
}

}  // namespace platform
