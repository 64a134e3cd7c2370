// Outputs, standard input and the programs beside quarry.
#include "tools/quarry/tool_files.h"

#include <cstdio>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

// Settles where quarry's output goes, makes standard input readable by path, and looks for
// programs near quarry itself. TOutput's constructor chooses either a replacement file or a direct
// stream, and Stream and Commit follow that choice; an output is complete only after Commit.
// TInputFile copies standard input into a TScratchFile it owns. Platform exceptions caught here go
// on as std::runtime_error.
TScratchFile::TScratchFile() {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary directory: " + ec.message());
    std::random_device seed;
    std::mt19937 pick(seed());
    // A null writer means the name could not be created, so another random one is tried, up to 50
    // times.
    for (int attempt = 0; attempt < 50 && writer_ == nullptr; ++attempt) {
        path_ = dir / ("quarry-" + std::to_string(pick() % 1000000000u) + ".tmp");
        writer_ = TNativeFileStream::CreateNew(path_);
    }
    if (writer_ == nullptr) throw std::runtime_error("Cannot create a scratch file in " + dir.string());
}

TScratchFile::~TScratchFile() {
    // The stream is closed first because Windows commonly refuses to remove an open file. The
    // error code keeps the removal from throwing out of the destructor.
    writer_.reset();
    std::error_code ec;
    fs::remove(path_, ec);
}

TOutput::TOutput(const std::string& given) : given_(given) {
    if (given == "-") {
        direct_ = TNativeFileStream::StandardOutput("standard output");
        return;
    }
    target_ = given;
    std::error_code ec;
    // symlink_status looks at the link itself and status at what it leads to; the choices below
    // need both.
    const fs::file_status link = fs::symlink_status(target_, ec);
    const fs::file_status st = fs::status(target_, ec);
    if (fs::is_directory(st)) throw std::runtime_error(given + ": Is a directory");
    if (fs::exists(st) && !fs::is_regular_file(st)) {
        // A FIFO, a device, or a link to one: never replaced.
        direct_ = TNativeFileStream::OpenForWriting(target_);
        return;
    }
    if (fs::is_symlink(link)) {
        if (!fs::exists(st))
            throw std::runtime_error(given + ": a symbolic link that leads nowhere (to " +
                                     fs::read_symlink(target_, ec).string() + "); remove it or name another output");
        // Written through, as cp and the compilers do: the link stays a link
        // (/dev/stdout above all), whatever it leads to.
        direct_ = TNativeFileStream::OpenForWriting(target_);
        return;
    }
    try {
        replacement_ = std::make_unique<packer::TReplacementFile>(target_);
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
}

TOutput::~TOutput() {
    // A new file just goes away; what went into a direct output stays.
    if (direct_ != nullptr && !committed_)
        std::fprintf(stderr, "quarry: %s: written only in part\n", given_.c_str());
}

TStream& TOutput::Stream() {
    if (replacement_ != nullptr) return replacement_->Stream();
    return *direct_;
}

void TOutput::Commit(bool executable) {
    try {
        if (replacement_ != nullptr) {
            replacement_->Commit(executable);
        } else {
            direct_->Close();
        }
        // Reached only when nothing was raised, so a direct output whose Close fails is still
        // reported as written in part.
        committed_ = true;
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
}

bool SameFile(const std::string& given, const fs::path& path) {
    if (given == "-") return false;
    std::error_code ec;
    // An output that does not exist yet makes equivalent fail, which counts as a different file.
    return fs::equivalent(fs::path(given), path, ec) && !ec;
}

TInputFile::TInputFile(const std::string& given) : path_(given), shown_(given) {
    if (given != "-") return;
    shown_ = "standard input";
    spooled_ = std::make_unique<TScratchFile>();
    try {
        auto in = TNativeFileStream::StandardInput(shown_);
        std::vector<uint8_t> chunk(1 << 16);
        for (;;) {
            const int32_t n = in->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
            if (n <= 0) break;
            spooled_->Writer().WriteBuffer(chunk.data(), n);
        }
        // Closed before anyone opens the path, so that a reader finds all the bytes.
        spooled_->Writer().Close();
    } catch (const Exception& e) {
        throw std::runtime_error(e.what());
    }
    // This path is good only while the object lives, since spooled_ removes the file with it.
    path_ = spooled_->Path().string();
}

fs::path FirstExisting(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        std::error_code ec;
        // A candidate whose status cannot be read is passed over like a missing one.
        if (fs::is_regular_file(c, ec)) return c;
    }
    return {};
}

std::vector<fs::path> ProgramCandidates(const std::string& program, const std::string& system) {
    const fs::path self = RunningProgramPath();
    // Without its own path there is nothing to search from, and FirstExisting turns the empty list
    // into an empty path.
    if (self.empty()) return {};
    const fs::path here = self.parent_path();
    const fs::path lib = here / ".." / "lib" / "setup32";
    const bool engine = program == "engine";
    if (system == "linux") {
        const char* name = engine ? "setup32-engine" : "setup32";
        return {here / name, lib / name};
    }
    // Windows programs: the installed layout, then the sibling MinGW build
    // tree of a build tree's bin/.
    const std::string installed =
        engine ? "setup32-engine-" + system + ".exe" : "setup32-" + system + ".exe";
    const char* built = engine ? "setup32-engine.exe" : "setup32.exe";
    // With quarry in /b/build/bin and system win32, the second candidate is
    // /b/build-win32/bin/setup32.exe. FirstExisting takes the first hit, so the installed program
    // goes before the built one.
    return {lib / installed, here / ".." / ".." / ("build-" + system) / "bin" / built};
}
