// MS-DOS packed date and time, as member headers carry it: the one place
// that knows its bit fields. Packing and unpacking only; what the fields
// mean as a time on this machine is the platform's business.
#pragma once

#include <cstdint>

struct TDosDateTime {
    int Year = 1980;  // 1980..2107
    int Month = 1;    // 1..12 in a valid value
    int Day = 1;      // 1..31
    int Hour = 0;     // 0..23
    int Minute = 0;   // 0..59
    int Second = 0;   // 0..58, even: the format keeps two-second steps

    // The fields of a packed value, as they stand (not checked).
    static constexpr TDosDateTime Unpack(int32_t packed) {
        const uint32_t v = static_cast<uint32_t>(packed);
        TDosDateTime t;
        t.Year = 1980 + static_cast<int>((v >> 25) & 0x7F);
        t.Month = static_cast<int>((v >> 21) & 0x0F);
        t.Day = static_cast<int>((v >> 16) & 0x1F);
        t.Hour = static_cast<int>((v >> 11) & 0x1F);
        t.Minute = static_cast<int>((v >> 5) & 0x3F);
        t.Second = static_cast<int>(v & 0x1F) * 2;
        return t;
    }

    // The packed value; the fields must lie in their ranges.
    constexpr int32_t Pack() const {
        const uint32_t v = static_cast<uint32_t>(Year - 1980) << 25 | static_cast<uint32_t>(Month) << 21 |
                           static_cast<uint32_t>(Day) << 16 | static_cast<uint32_t>(Hour) << 11 |
                           static_cast<uint32_t>(Minute) << 5 | static_cast<uint32_t>(Second / 2);
        return static_cast<int32_t>(v);
    }

    // True when the fields name a time of day on a day of a month.
    constexpr bool Plausible() const {
        return Month >= 1 && Month <= 12 && Day >= 1 && Hour <= 23 && Minute <= 59 && Second <= 59;
    }
};

// 1980-01-01 00:00:00, the earliest value.
inline constexpr int32_t kDosDateTimeEpoch = 0x00210000;
