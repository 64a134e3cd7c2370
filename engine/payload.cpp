#include "engine/payload.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "archive/extract_policy.h"
#include "archive/printable.h"
#include "archive/quarry.h"
#include "engine/member_check.h"
#include "format/payload.h"
#include "format/payload_layout.h"
#include "format/seal.h"
#include "platform/exceptions.h"
#include "platform/filesys.h"
#include "platform/stream.h"

namespace fs = std::filesystem;

namespace engine {

namespace {

// Refusals listed in full; the rest are counted.
constexpr size_t kRefusalsListed = 20;

std::string Offset(int64_t value) { return std::to_string(value); }

}  // namespace



TPayloadResult TestPayload(TPayloadSource& source, const TMemberEvent& onMember) {
    TStream& payload = source.Payload();
    const int64_t payloadSize = payload.Size();
    const std::string where = "the payload at " + Offset(source.HandOff().Start);
    TPayloadResult result;
    TQuarry quarry;
    ArchiveHeader header;
    std::string methodID;
    payload.SetPosition(0);
    if (payloadSize < archive_format::kArchiveHeaderSize)
        throw Exception(where + " is too short to hold an archive header (" + Offset(payloadSize) + " bytes)");
    try {
        quarry.ReadArchiveHeader(payload, header, methodID);
    } catch (const std::exception& e) {
        throw Exception(where + ": " + Describe(e));
    }
    // The walk of the expansion (archive/expand_walk.cpp): members up to
    // the total size; here every one of them must hold.
    archive_format::TMemberReach reach(header.TotalSize);
    MemberHeader mh;
    std::string name;
    while (reach.Reaches()) {
        const int64_t headerAt = payload.Position();
        if (!TQuarry::ReadMemberHeader(payload, mh, name))
            throw Exception(where + ": the header of its member " + Offset(result.Members + 1) + " at offset " +
                            Offset(headerAt) + " cannot be read, and its total size (" +
                            Offset(header.TotalSize) + " bytes) is not reached: cut short?");
        const std::string shown = Printable(platform::NativePath(name));
        TMemberClaim claim;
        claim.DataOffset = payload.Position();
        claim.PackedSize = mh.CompressedSize;
        claim.UnpackedSize = mh.UnpackedSize;
        claim.Stored = mh.Method == archive_format::kStored;
        std::string problem = ClaimProblem(claim, payloadSize);
        if (problem.empty()) {
            TMemberSink sink;
            try {
                quarry.ExpandMember(sink, payload, mh.CompressedSize, mh.UnpackedSize, mh.Checksum, mh.Method,
                                    methodID, mh.Lock);
            } catch (const std::exception& e) {
                throw Exception("the payload's member " + shown + ": " + Describe(e));
            }
            problem = ExpandedProblem(claim, sink, mh.Checksum);
        }
        if (!problem.empty()) throw Exception("the payload's member " + shown + ": " + problem);
        payload.SetPosition(claim.DataOffset + claim.PackedSize);
        reach.Pass(mh.UnpackedSize);
        ++result.Members;
        if (onMember) onMember(platform::NativePath(name));
    }
    if (result.Members == 0) throw Exception(where + " holds no member");
    return result;
}

TPayloadResult ExpandPayload(TPayloadSource& source, const std::string& folder, const TMemberEvent& onMember) {
    std::error_code ec;
    fs::create_directories(fs::path(folder), ec);
    if (ec) throw Exception("cannot make " + folder + ": " + ec.message());
    TPayloadResult result;
    TExtractPolicy policy(folder, false);
    TStream& payload = source.Payload();
    payload.SetPosition(0);
    TQuarry quarry;
    quarry.SetTargetPath(policy.TargetPath());
    quarry.MakeDirectories = true;
    quarry.ExceptionOnFileError = true;
    std::string shown, core, pending;
    quarry.OnCheckFile = [&](std::string& target, TQuarryProcessMode) {
        // The member before this one is written in full by now.
        if (!pending.empty() && onMember) onMember(pending);
        pending.clear();
        std::string refusal;
        core = policy.CheckAndClearTarget(target, shown, refusal);
        if (core.empty()) {
            if (result.Refused.size() < kRefusalsListed) result.Refused.push_back(shown + ": " + refusal);
            ++result.RefusedCount;
        } else {
            ++result.Members;
            pending = platform::NativePath(core);
        }
        target = core;  // empty: passed over
    };
    try {
        quarry.ExpandArchive(payload, nullptr);
    } catch (const std::exception& e) {
        throw Exception((shown.empty() ? "the payload" : shown) + ": " + WithNativePath(Describe(e), core));
    }
    if (!pending.empty() && onMember) onMember(pending);
    return result;
}

}  // namespace engine
