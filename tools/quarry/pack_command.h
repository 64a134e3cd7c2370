// Packing files into an archive: what `quarry pack` does, and what
// `quarry make-setup` does with a setup directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "packer/archive_writer.h"
#include "platform/stream.h"
#include "tools/quarry/commands.h"

// One member to be: a file, or bytes the tool made itself (content).
struct TPackInput {
    std::filesystem::path path;
    std::string name;
    packer::FileFacts facts;
    std::optional<std::vector<uint8_t>> content;
};

// How a command packs, and how it speaks while it does.
struct TPackStyle {
    const char* command = "pack";  // names the command in warnings
    uint8_t method = packer::kDefaultMethod;
    int level = 0;
    TimeOptions times;
    TVerbosity verbosity = TVerbosity::kNormal;
};

// Walks the PATHs (relative to base, inside it) into the files to pack, in
// sorted order, with prefix in front of their names. What the format cannot
// hold is reported on standard error; what is skipped sets skipped. output
// (a path, "" for none) must be none of the inputs nor lie inside one.
// Raises std::runtime_error for what stops the pack.
std::vector<TPackInput> CollectInputs(const std::filesystem::path& base, const std::string& prefix,
                                      const std::string& output, const std::vector<std::string>& paths,
                                      const TPackStyle& style, bool& skipped);

// The facts of one file as the style takes them (member time included);
// raises std::runtime_error with the system's reason.
packer::FileFacts FactsOf(const std::filesystem::path& path, const TPackStyle& style);

// Writes the archive of inputs to dest (seekable), checking the format's
// limits before anything is packed.
void WriteArchive(TStream& dest, std::vector<TPackInput> inputs, const TPackStyle& style);
