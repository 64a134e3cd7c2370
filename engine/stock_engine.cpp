// The stock engine, for authors who have no installer engine of their own:
// packed into a setup as inst32.exe, it tests the payload setup32 tells it
// about, expands it into payload/ beside the hand-off file (inside the
// setup's private work directory, so setup32 removes it afterwards), runs
// the command that install.ini names in [Stock Engine] Run= there and ends
// with that command's exit status.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/handoff.h"
#include "engine/payload.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "format/stock_engine_ini.h"
#include "platform/exceptions.h"
#include "platform/progress_display.h"
#include "platform/run_command.h"
#include "setup32_version.h"

namespace fs = std::filesystem;

namespace {

// The engine's own failures: a status of their own, apart from what the
// author's command returns in the common cases (126 and 127 are the
// shell's "cannot execute" and "not found"), as env and timeout do.
constexpr int kEngineFailure = 125;

constexpr const char* kHelp =
    "Usage: setup32-engine HAND-OFF-FILE\n"
    "The stock installer engine of setup32: setup32 starts it with the path of\n"
    "its hand-off file. It tests the payload the hand-off file names, expands it\n"
    "into the folder payload/ beside the hand-off file, runs the command given by\n"
    "Run= in section [Stock Engine] of the install.ini there, in that folder, and\n"
    "ends with that command's exit status (125 when the engine itself fails).\n";

int Fail(const std::string& message) {
    platform::ReportFailure("setup32-engine", message);
    return kEngineFailure;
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
            std::printf("setup32-engine %s\n", SETUP32_VERSION_STRING);
            return 0;
        }
        if (args.size() != 1) return Fail("usage: setup32-engine HAND-OFF-FILE (setup32 starts the engine this way)");
        const engine::THandOff handOff = engine::ReadHandOff(args[0]);
        const fs::path folder(handOff.Folder());
        const fs::path script = folder / setup_members::kScript;
        using namespace setup_script;
        const std::string run = setup_format::TStockEngineIni::ReadValue(script.string(), kStockEngineSection, kRunKey);
        if (run.empty())
            return Fail(script.string() + ": no " + kRunKey + "= in section [" + kStockEngineSection +
                        "]: nothing to run (quarry make-setup --run COMMAND writes it)");

        engine::TPayloadSource source(handOff);
        engine::TestPayload(source);  // whole, before anything is written

        const fs::path target = folder / "payload";
        std::error_code ec;
        if (fs::exists(fs::symlink_status(target, ec)))
            return Fail(target.string() + " exists already; the payload is expanded only into a new folder");
        fs::create_directory(target, ec);
        if (ec) return Fail("cannot make " + target.string() + ": " + ec.message());
        auto progress = platform::OpenProgressDisplay();
        progress->Start(-1);
        const engine::TPayloadResult expanded = engine::ExpandPayload(source, target.string());
        progress->Finish();
        if (expanded.RefusedCount > 0) {
            std::string list;
            for (const auto& r : expanded.Refused) list += "\n  " + r;
            const int64_t more = expanded.RefusedCount - static_cast<int64_t>(expanded.Refused.size());
            if (more > 0) list += "\n  (" + std::to_string(more) + " more)";
            return Fail("the payload holds members that may not be written; nothing is run:" + list);
        }
        return platform::RunCommandLine(run, target.string(), handOff.Arguments);
    } catch (const std::exception& e) {
        return Fail(engine::Describe(e));
    }
}
