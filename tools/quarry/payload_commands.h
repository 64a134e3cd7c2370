// quarry list / test / extract on a setup's tar payload (--payload): the
// stream read once, front to back, through its decoder (solid/), with the
// tar reader of format/ and the stock engine's tree writer.
#pragma once

#include <cstdio>
#include <string>

#include "tools/quarry/commands.h"
#include "tools/quarry/read_target.h"

// One line per member as `tar -tv` gives it (mode, size, time, name, a
// link's target), then the totals. shown names the file in messages.
int ListTarPayload(const TReadTarget& target, const std::string& shown, FILE* out);
// Reads the stream through, data and all, so that the codec's check at its
// end is verified.
int TestTarPayload(const TReadTarget& target, const std::string& shown, TVerbosity verbosity);
// Writes the members (or those the names select) under the directory, by
// the stock engine's rules.
int ExtractTarPayload(const TReadTarget& target, const std::string& shown, const ExtractOptions& o);
