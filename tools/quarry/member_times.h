// Member times for reproducible archives: --mtime gives every member one
// time, SOURCE_DATE_EPOCH lowers newer times to it (as tar's --clamp-mtime),
// and either takes the times in UTC, so that the same files give the same
// bytes on any machine, whatever its time zone.
#pragma once

#include <cstdint>
#include <string>

#include "tools/quarry/commands.h"

// "" when text is a time --mtime takes (@SECONDS, SECONDS, or
// YYYY-MM-DD[THH:MM[:SS]][Z], UTC), else why not.
std::string CheckMemberTime(const std::string& text);
// The time text names, in seconds since the Unix epoch (text checked).
int64_t ParseMemberTime(const std::string& text);

// Takes SOURCE_DATE_EPOCH from the environment when it is set; raises
// std::runtime_error when it is not a number of seconds.
void ReadSourceDateEpoch(TimeOptions& times);

// The date a member header gets for a file last written at modified
// (seconds since the Unix epoch) whose local-time date is localDate.
int32_t MemberDate(const TimeOptions& times, int64_t modified, int32_t localDate);
