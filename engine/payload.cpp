#include "engine/payload.h"

#include <filesystem>
#include <memory>

#include "archive/extract_policy.h"
#include "archive/quarry.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// The setup file, held open and shared (on Windows setup32 holds it too),
// checked to hold the whole payload.
std::unique_ptr<TFileStream> OpenSource(const THandOff& h) {
    std::unique_ptr<TFileStream> setup;
    try {
        setup = std::make_unique<TFileStream>(platform::CorePath(h.Source), TFileMode::fmOpenReadShared);
    } catch (const std::exception& e) {
        throw Exception("the setup file (Source=" + h.Source + "): " + Describe(e));
    }
    // Start and Size are the hand-off file's word: compared without a sum
    // that could pass the largest offset.
    const int64_t size = setup->Size();
    if (h.Start > size || h.Size > size - h.Start)
        throw Exception("the setup file " + h.Source + " is shorter than Start + Size (" + std::to_string(h.Start) +
                        " + " + std::to_string(h.Size) + "): cut short?");
    return setup;
}

}  // namespace

std::string Describe(const std::exception& e) {
    std::string message = e.what();
    if (const TSystemError* reason = SystemReason(e))
        if (!reason->Reason.empty() && message.find(reason->Reason) == std::string::npos)
            message += ": " + reason->Reason;
    return message;
}

TPayloadResult TestPayload(const THandOff& h) {
    auto setup = OpenSource(h);
    TPayloadResult result;
    TWindowStream payload(*setup, h.Start, h.Size);
    TQuarry quarry;
    quarry.TestOnly = true;
    quarry.OnCheckFile = [&](std::string& member, TQuarryProcessMode) {
        result.Members.push_back(platform::NativePath(member));
    };
    try {
        quarry.ExpandArchive(payload, nullptr);
    } catch (const std::exception& e) {
        if (result.Members.empty()) throw Exception("the payload at " + std::to_string(h.Start) + ": " + Describe(e));
        throw Exception("the payload's member " + result.Members.back() + ": " + Describe(e));
    }
    if (result.Members.empty()) throw Exception("the payload at " + std::to_string(h.Start) + " holds no member");
    return result;
}

TPayloadResult ExpandPayload(const THandOff& h, const std::string& folder) {
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    if (ec) throw Exception("cannot make " + folder + ": " + ec.message());
    auto setup = OpenSource(h);
    TPayloadResult result;
    TExtractPolicy policy(folder, false);
    TWindowStream payload(*setup, h.Start, h.Size);
    TQuarry quarry;
    quarry.SetTargetPath(policy.TargetPath());
    quarry.MakeDirectories = true;
    quarry.ExceptionOnFileError = true;
    std::string current;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        std::string shown, refusal;
        std::string chosen = policy.CheckAndClearTarget(target, shown, refusal);
        current = shown;
        if (chosen.empty()) result.Refused.push_back(shown + ": " + refusal);
        else result.Members.push_back(platform::NativePath(chosen));
        target = chosen;  // empty: passed over
    };
    try {
        quarry.ExpandArchive(payload, nullptr);
    } catch (const std::exception& e) {
        throw Exception((current.empty() ? "the payload" : current) + ": " + Describe(e));
    }
    return result;
}

}  // namespace engine
