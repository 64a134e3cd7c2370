// The demo's installer engine. setup32 starts it with the path of its
// hand-off file as the only argument; it shows what it was given, tests the
// payload that lies at Start/Size in the setup executable, and installs the
// payload's files into a folder (INST32_TARGET, else ./installed).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/handoff.h"
#include "engine/payload.h"
#include "format/handoff_keys.h"
#include "format/setup_members.h"
#include "format/setup_script.h"
#include "format/stock_engine_ini.h"

namespace fs = std::filesystem;

namespace {

std::string FirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "inst32: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: inst32 HAND-OFF-FILE (setup32 starts the engine this way)");
    const std::string handOffPath = argv[1];
    using setup_format::TStockEngineIni;
    const auto raw = TStockEngineIni::Load(handOffPath);
    const char* const params = handoff_keys::kSection;
    if (!raw.HasSection(params)) return Fail(handOffPath + ": no [" + params + "] section");

    std::printf("inst32 (demo engine) started with: %s\n", handOffPath.c_str());
    std::printf("  [%s] of the hand-off file:\n", params);
    for (const char* key : handoff_keys::kKeys)
        std::printf("    %-6s = %s\n", key, raw.Value(params, key, "(missing)").c_str());

    // Everything setup32 expanded lies beside the hand-off file.
    const fs::path work = fs::path(handOffPath).parent_path();
    const auto script = TStockEngineIni::Load((work / setup_members::kScript).string());
    std::printf("  work directory %s holds:", work.string().c_str());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
    std::printf("  title from install.ini: %s\n", script.Value(setup_script::kGeneralSection, "Title").c_str());
    for (const auto& [key, language] : script.Entries(setup_script::kLanguagesSection)) {
        fs::path lng = work / (key + setup_members::kLanguageExtension);
        std::string welcome =
            fs::exists(lng) ? TStockEngineIni::Load(lng.string()).Value("Texts", "Welcome") : "(file missing)";
        std::printf("  language %-8s %s: %s\n", language.c_str(), lng.filename().string().c_str(), welcome.c_str());
    }
    const std::string readMe = raw.Value(params, handoff_keys::kKeys[handoff_keys::kReadMe]);
    if (fs::exists(readMe)) std::printf("  read-me, first line: %s\n", FirstLine(readMe).c_str());

    const char* targetEnv = std::getenv("INST32_TARGET");
    fs::path target = fs::absolute(targetEnv && *targetEnv ? fs::path(targetEnv) : fs::path("installed"));
    try {
        const engine::THandOff handOff = engine::ReadHandOff(handOffPath);
        engine::TPayloadSource source(handOff);
        const auto tested = engine::TestPayload(source);
        std::printf("  payload at %lld, %lld bytes: %lld members tested, no errors\n",
                    static_cast<long long>(handOff.Start), static_cast<long long>(handOff.Size),
                    static_cast<long long>(tested.Members));
        // The payload is ours, but nothing of it may land outside the folder.
        std::printf("  installing into %s:\n", target.string().c_str());
        const auto installed = engine::ExpandPayload(
            source, target.string(), [](const std::string& written) { std::printf("    %s\n", written.c_str()); });
        for (const auto& refused : installed.Refused) std::fprintf(stderr, "inst32: %s\n", refused.c_str());
        std::printf("  installed %lld files\n", static_cast<long long>(installed.Members));
        std::fflush(stdout);
        return installed.RefusedCount == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        return Fail(engine::Describe(e));
    }
}
