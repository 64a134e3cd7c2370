// The demo's installer engine. setup32 starts it with the path of its
// hand-off file as the only argument; it shows what it was given, tests the
// payload that lies at Start/Size in the setup executable, and installs the
// payload's files into a folder (INST32_TARGET, else ./installed).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "archive/quarry.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace fs = std::filesystem;

namespace {

using Section = std::map<std::string, std::string>;

// The few INI sections the engine needs: [Name] headers and Key=Value lines,
// with CR LF or LF line ends. Keys keep their case.
std::map<std::string, Section> ReadIni(const std::string& path) {
    std::map<std::string, Section> sections;
    std::ifstream in(path, std::ios::binary);
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            sections[current];
        } else if (auto eq = line.find('='); eq != std::string::npos && !current.empty()) {
            sections[current].emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return sections;
}

bool ParseNumber(const std::string& text, int64_t& value) {
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0';
}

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
    const std::string handOff = argv[1];
    auto ini = ReadIni(handOff);
    if (!ini.count("Params")) return Fail(handOff + ": no [Params] section");
    Section params = ini["Params"];

    std::printf("inst32 (demo engine) started with: %s\n", handOff.c_str());
    std::printf("  [Params] of the hand-off file:\n");
    for (const char* key : {"Start", "Size", "Source", "ReadMe", "Temp"})
        std::printf("    %-6s = %s\n", key, params.count(key) ? params[key].c_str() : "(missing)");

    // Everything setup32 expanded lies beside the hand-off file.
    const fs::path work = fs::path(handOff).parent_path();
    auto script = ReadIni((work / "install.ini").string());
    std::printf("  work directory %s holds:", work.string().c_str());
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) std::printf(" %s", n.c_str());
    std::printf("\n");
    std::printf("  title from install.ini: %s\n", script["General Settings"]["Title"].c_str());
    for (const auto& [key, language] : script["Languages"]) {
        fs::path lng = work / (key + ".lng");
        std::string welcome = fs::exists(lng) ? ReadIni(lng.string())["Texts"]["Welcome"] : "(file missing)";
        std::printf("  language %-8s %s: %s\n", language.c_str(), lng.filename().string().c_str(), welcome.c_str());
    }
    if (fs::exists(params["ReadMe"]))
        std::printf("  read-me, first line: %s\n", FirstLine(params["ReadMe"]).c_str());

    int64_t start = 0, size = 0;
    if (!ParseNumber(params["Start"], start) || !ParseNumber(params["Size"], size) || start < 0 || size <= 0)
        return Fail("the hand-off file names no payload (Start=" + params["Start"] + ", Size=" + params["Size"] + ")");

    const char* targetEnv = std::getenv("INST32_TARGET");
    fs::path target = fs::absolute(targetEnv && *targetEnv ? fs::path(targetEnv) : fs::path("installed"));
    try {
        TFileStream setup(platform::CorePath(params["Source"]), TFileMode::fmOpenReadShared);
        if (setup.Size() < start + size)
            return Fail("the setup executable is shorter than Start + Size: incomplete download?");

        std::vector<std::string> tested;
        {
            TWindowStream payload(setup, start, size);
            TQuarry quarry;
            quarry.TestOnly = true;
            quarry.OnCheckFile = [&](std::string& member, TQuarryProcessMode) { tested.push_back(member); };
            quarry.ExpandArchive(payload, nullptr);
        }
        std::printf("  payload at %lld, %lld bytes: %zu members tested, no errors\n", static_cast<long long>(start),
                    static_cast<long long>(size), tested.size());

        fs::create_directories(target);
        TWindowStream payload(setup, start, size);
        TQuarry quarry;
        quarry.SetTargetPath(platform::CorePath(target.string()) + "\\");
        quarry.MakeDirectories = true;
        quarry.ExceptionOnFileError = true;
        const std::string base = quarry.TargetPath();
        std::vector<std::string> written;
        quarry.OnCheckFile = [&](std::string& file, TQuarryProcessMode) {
            // The payload is ours, but an absolute name must still not land
            // outside the folder (the component refuses ".." itself).
            if (file.rfind(base, 0) != 0) {
                std::fprintf(stderr, "inst32: %s: outside the install folder, passed over\n", file.c_str());
                file.clear();
            } else {
                written.push_back(file);
            }
        };
        quarry.ExpandArchive(payload, nullptr);
        std::printf("  installed %zu files into %s:\n", written.size(), target.string().c_str());
        for (const auto& w : written) std::printf("    %s\n", platform::NativePath(w).c_str());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::fflush(stdout);
    return 0;
}
