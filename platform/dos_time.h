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

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar
// (negative before it).
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// Seconds since the Unix epoch to MS-DOS packed date and time in UTC, the
// same on every machine whatever its time zone (clamped to 1980..2107; odd
// seconds go down to the format's two-second step).
constexpr int32_t UnixToDosDateTimeUtc(int64_t unixTime) {
    constexpr int64_t kFirst = 315532800;  // 1980-01-01 00:00:00 UTC
    if (unixTime < kFirst) return kDosDateTimeEpoch;
    int64_t days = unixTime / 86400;
    const int64_t secondOfDay = unixTime % 86400;
    // The civil date of a day count (the inverse of DaysFromCivil).
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    TDosDateTime t;
    t.Day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    t.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int64_t year = yearOfEra + era * 400 + (t.Month <= 2 ? 1 : 0);
    if (year > 2107) return TDosDateTime{2107, 12, 31, 23, 59, 58}.Pack();
    t.Year = static_cast<int>(year);
    t.Hour = static_cast<int>(secondOfDay / 3600);
    t.Minute = static_cast<int>(secondOfDay / 60 % 60);
    t.Second = static_cast<int>(secondOfDay % 60) & ~1;
    return t.Pack();
}
