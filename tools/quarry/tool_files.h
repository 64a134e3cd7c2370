// Files the quarry commands read and write besides the archives' members:
// outputs ("-" for standard output; a FIFO or device written to, never
// replaced), standard input spooled to a scratch file so that it can be
// read like any archive, and the programs found beside quarry.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "packer/output_file.h"
#include "platform/native_file.h"
#include "platform/no_copy.h"
#include "platform/stream.h"

// A file in the temporary directory, removed when the object goes away.
class TScratchFile : private TNoCopy {
public:
    TScratchFile();
    ~TScratchFile();
    // The stream to write it through; Close it before reading.
    TNativeFileStream& Writer() { return *writer_; }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<TNativeFileStream> writer_;
};

// Where an output goes. A path that does not exist, or names a regular file,
// gets a new file that replaces it only once it is complete. Whatever else
// exists there (a FIFO, a device, a symbolic link to anything) is never
// replaced but written through, as is standard output ("-"); what such an
// output got before a failure is reported as written only in part. A
// directory, and a link that leads nowhere, are refused.
class TOutput : private TNoCopy {
public:
    explicit TOutput(const std::string& given);
    ~TOutput();
    // False for a direct output: it takes its bytes in order, no seeking.
    bool Seekable() const { return replacement_ != nullptr; }
    TStream& Stream();
    // Completes the output: the new file takes the target's place (made
    // executable when asked), or the direct output is flushed and closed.
    void Commit(bool executable = false);
    // The output as the user named it.
    const std::string& Shown() const { return given_; }

private:
    std::string given_;
    std::filesystem::path target_;  // empty for standard output
    std::unique_ptr<packer::TReplacementFile> replacement_;
    std::unique_ptr<TNativeFileStream> direct_;
    bool committed_ = false;
};

// Whether the output named given (a path, or "-") is the existing file at
// path: the same file, not only the same name. Asked before the output is
// opened, since opening a direct output empties it.
bool SameFile(const std::string& given, const std::filesystem::path& path);

// An archive named on the command line, ready to be opened by path: "-"
// is standard input, copied into a scratch file first.
class TInputFile {
public:
    explicit TInputFile(const std::string& given);
    // The path to open (the scratch file's for standard input).
    const std::string& Path() const { return path_; }
    // How messages name it.
    const std::string& Shown() const { return shown_; }

private:
    std::unique_ptr<TScratchFile> spooled_;
    std::string path_;
    std::string shown_;
};

// The first of the candidates that is a regular file; empty when none is.
std::filesystem::path FirstExisting(const std::vector<std::filesystem::path>& candidates);

// Where a program of the installed or the build layout would lie, seen from
// quarry's own folder: for the setup32 stub (program "stub") or the stock
// engine (program "engine") of system linux, win32 or win64.
std::vector<std::filesystem::path> ProgramCandidates(const std::string& program, const std::string& system);
