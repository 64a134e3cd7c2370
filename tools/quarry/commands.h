// The commands of the quarry tool: what each takes from the command line
// (main.cpp parses it) and the function that runs it. Each returns the
// process exit status: 0 success, 1 failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packer/encoder_table.h"

// How much the tool says besides its output and its errors.
enum class TVerbosity { kQuiet, kNormal, kVerbose };

// "-" names standard input (read commands) or standard output (pack,
// make-setup) in place of a file.
inline constexpr const char* kStandardStream = "-";

struct ListOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    int64_t offset = -1;    // --offset; -1: an archive from the start, or a setup
    bool payload = false;   // --payload: a setup's payload, not its archive
    std::string archive;
};

struct TestOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    int64_t offset = -1;    // --offset; -1: an archive from the start, or a setup
    bool payload = false;   // --payload: a setup's payload, not its archive
    std::string archive;
};

struct ExtractOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    int64_t offset = -1;
    bool payload = false;
    std::string dir;
    bool absoluteNames = false;
    std::string archive;
    std::vector<std::string> names;
};

// Member times: as the files have them (local time), or made reproducible.
struct TimeOptions {
    std::optional<int64_t> mtime;       // --mtime: every member gets this time
    std::optional<int64_t> clampTime;   // SOURCE_DATE_EPOCH: no member is newer
};

struct PackOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    uint8_t method = packer::kDefaultMethod;
    int level = 0;
    std::string prefix;
    std::string dir;
    TimeOptions times;
    std::string archive;
    std::vector<std::string> paths;
};

struct MakeSetupOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    std::string stub;
    std::string target;     // linux, win32 or win64; "" when --stub is given or neither
    std::string archive;    // --archive: the two-step form
    std::string payload;
    std::string run;        // --run: the stock engine runs this
    std::string installTo;  // --install-to: the stock engine installs into this folder
    std::string compress;   // --compress zstd, xz or none; "": the default
    std::string executionLevel;  // --execution-level user or admin; "": the stub's own
    std::string dir;        // the setup directory
    std::string output;
    bool seal = true;
    bool force = false;
    uint8_t method = packer::kDefaultMethod;
    int level = -1;         // --level: the payload's (the stock payload's codec, else LH5); -1 not given
    TimeOptions times;
    // The setup is for the stock engine: it installs the payload.
    bool Stock() const { return !run.empty() || !installTo.empty(); }
};

struct InfoOptions {
    TVerbosity verbosity = TVerbosity::kNormal;
    std::string setup;
};

int CmdList(const ListOptions& o);
int CmdTest(const TestOptions& o);
int CmdExtract(const ExtractOptions& o);
int CmdPack(const PackOptions& o);
int CmdMakeSetup(const MakeSetupOptions& o);
int CmdInfo(const InfoOptions& o);
