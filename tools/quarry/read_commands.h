// The reading side of quarry (list, test, extract), built on TQuarry exactly
// as the bootstrapper uses it, and the pieces info and the setup checks take
// from it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/stream.h"
#include "platform/string_list.h"

// What a reader reaches of an archive: the members up to TotalSize, as
// ExpandArchive walks them, and whether the file ends before they do.
struct Survey {
    bool noHeader = false;      // too short to hold an archive header
    std::string methodID;
    std::string customID;
    int32_t totalSize = 0;
    std::vector<std::string> names;                    // reachable members, in order
    std::vector<const TQuarryFileInfo*> infos;
    int ignored = 0;            // entries behind TotalSize
    std::string truncation;     // why the archive counts as cut short; "" when whole
};

// Scans the archive on stream (from position 0); fills survey. The list
// keeps the file-info objects alive; free it with TQuarry::FreeFileList.
void SurveyArchive(TStream& stream, TStringList& list, Survey& s);

// The same walk without a list: every entry the scan finds is handed to
// onMember as it is read (reached: it is one of the archive's members, not
// an entry behind its total size); s gets everything but names and infos.
using TSurveyEvent = std::function<void(const std::string& name, const TQuarryFileInfo& info, bool reached)>;
void WalkArchive(TStream& stream, Survey& s, const TSurveyEvent& onMember);

// Prints the listing of the archive that starts at offset in path; with a
// length, only those bytes are the archive (a setup's payload follows them).
// shown names the file in messages.
int ListArchive(const std::string& path, const std::string& shown, int64_t offset, FILE* out,
                int64_t length = -1);
