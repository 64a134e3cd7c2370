/*
 * Decides which bytes of a file the reading commands work on, and whether they form an archive or
 * a tar stream. An explicit offset settles it at once; otherwise the leading bytes choose between
 * a plain archive and a setup, whose block and seal must pass before either of its parts is
 * placed. The result carries the open file with its range, and callers branch on tar before they
 * take a window.
 */
#include "tools/quarry/read_target.h"

#include <cstring>
#include <vector>

#include "format/archive_format.h"
#include "tools/quarry/setup_block.h"

namespace {

// Up to n bytes of file from at on.
std::vector<uint8_t> Head(TStream& file, int64_t at, int32_t n) {
    // Read may deliver less than asked, so it is repeated until n bytes or the end; the result
    // shrinks to what came, and callers must check its size.
    std::vector<uint8_t> head(static_cast<size_t>(n));
    file.SetPosition(at);
    int32_t got = 0;
    while (got < n) {
        const int32_t r = file.Read(head.data() + got, n - got);
        if (r <= 0) break;
        got += r;
    }
    head.resize(static_cast<size_t>(got));
    return head;
}

bool IsArchive(const std::vector<uint8_t>& head) {
    // The size test comes first, so that memcmp never runs past a short head.
    return head.size() >= sizeof archive_format::kSignature &&
           std::memcmp(head.data(), archive_format::kSignature, sizeof archive_format::kSignature) == 0;
}

constexpr const char* kPayloadIsASetups = "--payload reads the payload of a setup";

}  // namespace

std::string TarStreamShown(solid::TCompression compression) {
    if (compression == solid::TCompression::None) return "a tar stream (stored)";
    const char* article = compression == solid::TCompression::Xz ? "an " : "a ";
    return article + std::string(solid::CompressionName(compression)) + "-compressed tar stream";
}

TReadTarget OpenReadTarget(const std::string& path, int64_t offset, int64_t length, bool payload) {
    TReadTarget t;
    t.file = std::make_unique<TFileStream>(path, TFileMode::fmOpenRead);
    TFileStream& file = *t.file;
    const int64_t size = file.Size();
    // With 1000 bytes and no length, offset 200 leaves 800; offset 1000 is accepted and leaves an
    // empty range.
    if (offset >= 0) {
        if (offset > size)
            throw Exception("offset " + std::to_string(offset) + " lies beyond the end of " + path + " (" +
                            std::to_string(size) + " bytes)");
        t.start = offset;
        t.length = length >= 0 ? length : size - offset;
        return t;
    }
    // The signature is tested first, so a file that begins with it is never searched for a setup
    // block.
    if (IsArchive(Head(file, 0, sizeof archive_format::kSignature)) || !IsExecutableImage(file)) {
        if (payload) throw Exception("not a setup (no executable image with a setup block): " + std::string(kPayloadIsASetups));
        t.length = size;
        return t;
    }

    TSetupBlock block;
    std::string why;
    if (!LocateSetupBlock(file, block, why)) throw Exception("an executable without a setup block: " + why);
    // The block's figures are held against the file size before the seal check uses them.
    if (const std::string damage = BlockDamage(block, size); !damage.empty())
        throw Exception("the setup is damaged: " + damage + "; setup32 refuses it as a corrupt file");
    std::vector<uint8_t> buffer(payload_layout::kWorkBufferSize);
    const setup_format::TSealInfo seal =
        setup_format::CheckSeal(file, block.found, buffer.data(), payload_layout::kChunkSize, {});
    // Only Bad is refused; any other seal state passes.
    if (seal.State == setup_format::TSealState::Bad)
        throw Exception("the setup is damaged: its seal is " + SealShown(seal) + "; setup32 refuses it");
    t.setup = true;
    if (!payload) {
        t.start = block.ArchiveStart();
        t.length = block.found.ArchiveLength;
        return t;
    }
    t.start = block.found.PayloadStart;
    t.length = block.found.PayloadLength;
    if (t.length == 0) throw Exception("the setup has no payload (its payload length is 0)");
    // A payload under 8 bytes gives a shorter head.
    const std::vector<uint8_t> head = Head(file, t.start, static_cast<int32_t>(std::min<int64_t>(t.length, 8)));
    t.compression = solid::Sniff(head.data(), head.size());
    // Anything else is taken as a stored tar stream; its reader says what
    // is wrong when it is none.
    t.tar = t.compression != solid::TCompression::None || !IsArchive(head);
    return t;
}
