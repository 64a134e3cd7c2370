// The stock engine, for authors who have no installer engine of their own:
// packed into a setup as inst32.exe, it expands the payload setup32 tells it
// about (a tar stream, stored or compressed by zstd or xz: engine/
// stock_payload.h) and runs the command that install.ini names in
// [Stock Engine] Run= there, ending with that command's exit status. The
// payload goes into the folder Target= names, or without one into payload/
// beside the hand-off file (inside the setup's private work directory, so
// setup32 removes it afterwards).
//
// Nothing is run from a stream that is not whole: the decoders verify the
// codec's check as the stream ends, and a stream found damaged there has
// its files removed again. Into a folder that stands already (whose files
// the payload may replace), the stream is read through once before
// anything is written, so that a damaged setup replaces nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/handoff.h"
#include "engine/stock_payload.h"
#include "engine/tar_expand.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "format/stock_engine_ini.h"
#include "format/tar.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/progress_display.h"
#include "platform/run_command.h"
#include "platform/tree_files.h"
#include "setup32_version.h"

namespace {

// The engine's own failures: a status of their own, apart from what the
// author's command returns in the common cases (126 and 127 are the
// shell's "cannot execute" and "not found"), as env and timeout do.
constexpr int kEngineFailure = 125;

constexpr const char* kHelp =
    "Usage: setup32-engine HAND-OFF-FILE\n"
    "The stock installer engine of setup32: setup32 starts it with the path of\n"
    "its hand-off file. It expands the payload the hand-off file names (a tar\n"
    "stream, stored or compressed by zstd or xz, its check verified) into the\n"
    "folder Target= in section [Stock Engine] of the install.ini there names, or\n"
    "without Target= into the folder payload/ beside the hand-off file; then it\n"
    "runs the command given by Run= in that section, in that folder, and ends\n"
    "with that command's exit status (0 without Run=, 125 when the engine itself\n"
    "fails: then nothing is run, and a damaged payload leaves nothing behind).\n";

int Fail(const std::string& message) {
    platform::ReportFailure("setup32-engine", message);
    return kEngineFailure;
}

std::string InFolder(const std::string& folder, const char* name) {
    return folder + (platform::ColonNamesDrive() ? "\\" : "/") + name;
}

// Where the payload goes, and what to remove should it fail there.
struct TPlace {
    std::string Folder;
    std::string Made;        // the outermost folder made for it ("" none)
    bool HeldFiles = false;  // the folder stood before (it may hold the user's files)
};

// Removes what the engine made for a payload that failed, and says what
// is left.
std::string Undo(const TPlace& place) {
    if (!place.Made.empty()) {
        TSystemError error;
        if (!platform::RemoveTree(place.Made, error))
            return "what was written stays in " + place.Made + " (cannot remove it: " + error.Reason + ")";
        return "nothing of it was kept";
    }
    return "what was written until then stays in " + place.Folder;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args = platform::ProgramArguments(argc, argv);
        if (args.size() == 1 && args[0] == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (args.size() == 1 && args[0] == "--version") {
            std::fputs("setup32-engine " SETUP32_VERSION_STRING "\n", stdout);
            return 0;
        }
        if (args.size() != 1) return Fail("usage: setup32-engine HAND-OFF-FILE (setup32 starts the engine this way)");
        const engine::THandOff handOff = engine::ReadHandOff(args[0]);
        const std::string script = InFolder(handOff.Folder(), setup_members::kScript);
        using namespace setup_script;
        const std::string run = setup_format::TStockEngineIni::ReadValue(script, kStockEngineSection, kRunKey);
        const std::string target = setup_format::TStockEngineIni::ReadValue(script, kStockEngineSection, kTargetKey);
        if (run.empty() && target.empty())
            return Fail(script + ": no " + kRunKey + "= in section [" + kStockEngineSection +
                        "]: nothing to run (quarry make-setup --run COMMAND writes it, --install-to DIR a " +
                        kTargetKey + "= folder)");

        TPlace place;
        if (target.empty()) {
            place.Folder = InFolder(handOff.Folder(), "payload");
            if (platform::StateOfFolder(place.Folder) != platform::TFolderState::Missing)
                return Fail(place.Folder + " exists already; the payload is expanded only into a new folder");
        } else {
            place.Folder = platform::ExpandFolderText(target);
            const platform::TFolderState state = platform::StateOfFolder(place.Folder);
            if (state == platform::TFolderState::NotAFolder)
                return Fail(std::string(kTargetKey) + "=" + target + ": " + place.Folder +
                            " is no folder (or cannot be read): remove it, or name another folder");
            place.HeldFiles = state != platform::TFolderState::Missing;
        }

        engine::TStockPayload payload(handOff);
        if (place.HeldFiles) {
            try {
                tar::ReadThrough(payload.Source());
            } catch (const std::exception& e) {
                return Fail("the payload is damaged, nothing was written: " + engine::Describe(e));
            }
            payload.Rewind();
        }
        place.Made = platform::MakeFolderChain(place.Folder);
        engine::TTarExpandResult expanded;
        // The tar's size is not known before its end: bytes and files alone.
        auto progress = platform::OpenProgressDisplay();
        progress->Start(-1);
        try {
            expanded = engine::ExpandTar(payload.Source(), place.Folder,
                                         [&](int64_t bytes, int64_t files) { progress->Update(bytes, files); });
            progress->Finish();
        } catch (const EDamagedSource& e) {
            progress->Finish();
            return Fail("the payload is damaged: " + engine::Describe(e) + "; " + Undo(place));
        } catch (const tar::ETarError& e) {
            progress->Finish();
            return Fail("the payload is damaged: " + engine::Describe(e) + "; " + Undo(place));
        } catch (const std::exception& e) {
            progress->Finish();
            return Fail("cannot install the payload into " + place.Folder + ": " + engine::Describe(e) +
                        "; " + Undo(place));
        }
        if (!expanded.Refused.empty()) {
            std::string list;
            for (const auto& r : expanded.Refused) list += "\n  " + r;
            return Fail("the payload holds members that may not be written; nothing is run:" + list + "\n(" +
                        Undo(place) + ")");
        }
        if (run.empty()) return 0;
        return platform::RunCommandLine(run, place.Folder, handOff.Arguments);
    } catch (const std::exception& e) {
        return Fail(engine::Describe(e));
    }
}
