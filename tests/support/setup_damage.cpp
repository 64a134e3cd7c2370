// Damaged setups for the fault sweeps: making and locating, the damages, the judgement.
#include "tests/support/setup_damage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "format/archive_format.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The marker and the two lengths in front of the archive.
constexpr int64_t kBlockHeader = 13;

}  // namespace

// Writes the members to a source directory, lets quarry pack them and build the setup, then reads
// the result back and locates each member in it. A failed command is reported through EXPECT and
// does not stop the function. Files are named after name, so a sealed setup and its twin can share
// dir only under different names.
DamageableSetup MakeDamageableSetup(const std::string& quarry, const std::string& stub, const std::string& dir,
                                    const std::vector<SetupMember>& members, const SetupBytes& payload, bool seal,
                                    const std::string& name) {
    DamageableSetup m;
    m.members = members;
    m.payload = payload;
    const std::string src = dir + "/" + name + "-src";
    fs::create_directories(src);
    std::string names;
    for (const auto& mb : members) {
        WriteFileBytes(src + "/" + mb.name, mb.content);
        names += ' ';
        names += ShellQuote(mb.name);
    }
    const std::string q = ShellQuote(quarry);
    const std::string archive = dir + "/" + name + ".zolk";
    auto pack = RunCommand(q + " pack --prefix '<Temp>\\' -C " + ShellQuote(src) + " " + ShellQuote(archive) + names);
    EXPECT_EQ(pack.exitCode, 0) << pack.err;
    const std::string payloadPath = dir + "/" + name + ".payload";
    WriteFileBytes(payloadPath, payload);
    m.path = dir + "/" + name + ".setup";
    auto make = RunCommand(q + " make-setup --force " + (seal ? "" : "--no-seal ") + "--stub " + ShellQuote(stub) +
                           " --archive " + ShellQuote(archive) + " --payload " + ShellQuote(payloadPath) + " -o " +
                           ShellQuote(m.path));
    EXPECT_EQ(make.exitCode, 0) << make.err;
    m.bytes = ReadFileBytes(m.path);
    m.markerOffset = static_cast<int64_t>(fs::file_size(stub));
    m.archiveLength = static_cast<int64_t>(fs::file_size(archive));
    m.payloadLength = static_cast<int64_t>(payload.size());
    // The members' places, walking the archive's headers.
    int64_t at = m.markerOffset + kBlockHeader + archive_format::kArchiveHeaderSize;
    const int64_t end = m.markerOffset + kBlockHeader + m.archiveLength;
    // Each step needs a whole fixed header in front of the archive's end. The next header follows
    // the data directly: with a name of 12 bytes and 100 packed bytes it starts 112 bytes after
    // this fixed header ends.
    while (at + archive_format::kMemberHeaderSize <= end) {
        MemberHeader h;
        h.Decode(m.bytes.data() + at);
        const int64_t data = at + archive_format::kMemberHeaderSize + h.NameLength;
        std::string n(m.bytes.begin() + at + archive_format::kMemberHeaderSize, m.bytes.begin() + data);
        m.places.push_back({n, at, data, h.CompressedSize});
        at = data + h.CompressedSize;
    }
    EXPECT_EQ(m.places.size(), members.size());
    return m;
}

// Offsets are worked out from made and captured in the closures, so each damage must be applied to
// that same setup; apply works on a copy and leaves it unchanged. The texts pair a sealed result
// with its unsealed twin in DamageTally, so they must come out the same for both.
std::vector<Damage> Damages(const DamageableSetup& made, bool sealed) {
    std::vector<Damage> d;
    const int64_t block = made.markerOffset;
    const int64_t archiveStart = block + kBlockHeader;
    const int64_t payloadStart = archiveStart + made.archiveLength;
    const int64_t payloadEnd = payloadStart + made.payloadLength;
    const int64_t fileEnd = static_cast<int64_t>(made.bytes.size());
    auto flip = [](int64_t at, uint8_t mask = 0x01) {
        return [at, mask](const DamageableSetup& m) {
            SetupBytes b = m.bytes;
            b[static_cast<size_t>(at)] ^= mask;
            return b;
        };
    };
    auto cut = [](int64_t at) {
        return [at](const DamageableSetup& m) { return SetupBytes(m.bytes.begin(), m.bytes.begin() + at); };
    };
    // Flips.
    d.push_back({"flip marker", flip(block + 2)});
    d.push_back({"flip ArchiveLength low byte", flip(block + 5)});
    // Toggles the bit worth 16, so the length grows or shrinks by 16: a low byte of 0x05 becomes
    // 0x15, and 0x15 becomes 0x05.
    d.push_back({"flip ArchiveLength +16", flip(block + 5, 0x10)});
    d.push_back({"flip PayloadLength low byte", flip(block + 9)});
    d.push_back({"flip PayloadLength +16", flip(block + 9, 0x10)});
    // The lengths are stored low byte first, so +12 is the top byte of the payload length. For a
    // payload under 1 GiB the flip adds 1073741824, and the length stays positive.
    d.push_back({"flip PayloadLength high byte", flip(block + 12, 0x40)});
    d.push_back({"flip archive signature", flip(archiveStart + 1)});
    d.push_back({"flip archive total size", flip(archiveStart + 8)});
    for (const auto& p : made.places) {
        // The stored name begins with the 7-character prefix given to pack, so index 8 is the
        // second character of the member's own name, which must have at least two. Mask 0x20
        // switches the case of an ASCII letter, such as a (0x61) to A (0x41).
        d.push_back({"flip " + p.name + " name", flip(p.header + archive_format::kMemberHeaderSize + 8, 0x20)});
        d.push_back({"flip " + p.name + " unpacked size", flip(p.header + 8, 0x04)});
        d.push_back({"flip " + p.name + " packed size", flip(p.header + 12, 0x01)});
        d.push_back({"flip " + p.name + " method", flip(p.header + 16, 0x01)});
        d.push_back({"flip " + p.name + " checksum", flip(p.header + 17, 0x01)});
        d.push_back({"flip " + p.name + " first data byte", flip(p.data)});
        d.push_back({"flip " + p.name + " middle data byte", flip(p.data + p.size / 2, 0x80)});
        d.push_back({"flip " + p.name + " last data byte", flip(p.data + p.size - 1, 0x02)});
        // Two offsetting changes: the member's byte sum stays the same.
        d.push_back({"swap two bytes of " + p.name, [p](const DamageableSetup& m) {
                         SetupBytes b = m.bytes;
                         std::swap(b[static_cast<size_t>(p.data + 1)], b[static_cast<size_t>(p.data + p.size - 2)]);
                         return b;
                     }});
    }
    d.push_back({"flip first payload byte", flip(payloadStart)});
    d.push_back({"flip middle payload byte", flip(payloadStart + made.payloadLength / 2, 0x10)});
    d.push_back({"flip last payload byte", flip(payloadEnd - 1)});
    if (sealed) {
        // The seal follows the payload directly. An unsealed setup ends at payloadEnd, so these
        // offsets would lie outside its bytes.
        d.push_back({"flip seal magic", flip(payloadEnd + 3)});
        d.push_back({"flip seal CRC", flip(payloadEnd + 9)});
        d.push_back({"flip seal length", flip(payloadEnd + 12)});
        d.push_back({"bytes appended behind the seal", [](const DamageableSetup& m) {
                         SetupBytes b = m.bytes;
                         b.insert(b.end(), 100, 'x');
                         return b;
                     }});
    }
    // Cuts: at many points from the marker to the end.
    std::vector<int64_t> cuts = {block + 1, block + 9, archiveStart, archiveStart + 10};
    for (const auto& p : made.places) {
        cuts.push_back(p.header + 3);
        cuts.push_back(p.data + p.size / 2);
    }
    // Multiplying before dividing keeps the seven points spread for short payloads: 100 bytes are
    // cut at 12, 25, 37, 50, 62, 75 and 87.
    for (int i = 1; i < 8; ++i) cuts.push_back(payloadStart + made.payloadLength * i / 8);
    cuts.push_back(payloadEnd - 1);
    if (sealed) {
        cuts.push_back(payloadEnd + 5);
        cuts.push_back(fileEnd - 1);
    }
    for (int64_t c : cuts) d.push_back({"cut at +" + std::to_string(c - block), cut(c)});
    return d;
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::RefusedBySeal: return "refused: seal";
        case Outcome::RefusedByBlock: return "refused: block lengths/marker";
        case Outcome::EngineNotRun: return "engine not run: member checks";
        case Outcome::RanClean: return "engine ran, all intact";
        case Outcome::RanWithMissing: return "engine ran, damaged member left out: member checks";
        case Outcome::RanDamaged: return "engine ran on damaged input: caught by neither";
    }
    return "?";
}

Outcome JudgeRun(const DamageableSetup& made, const SetupBytes& damaged, const EngineSaw* saw) {
    if (saw == nullptr) return Outcome::EngineNotRun;
    std::map<std::string, const SetupBytes*> files;
    // Names are compared in lower case, so a member unpacked as SETUP.EXE still matches setup.exe.
    // The map points into saw, which outlives it.
    for (const auto& [name, bytes] : saw->workFiles) files[Lower(name)] = &bytes;
    bool intact = true, missing = false;
    for (const auto& m : made.members) {
        auto f = files.find(Lower(m.name));
        if (f == files.end()) {
            missing = true;
            continue;
        }
        if (*f->second != m.content) intact = false;
    }
    // The order of the tests protects the comparison: the size must match, the start must not be
    // negative and the range must end inside the damaged file before std::equal reads it. The
    // defaults of -1, when no place was recorded, therefore count as damaged input.
    if (saw->size != made.payloadLength || saw->start < 0 ||
        saw->start + saw->size > static_cast<int64_t>(damaged.size()) ||
        !std::equal(made.payload.begin(), made.payload.end(), damaged.begin() + saw->start))
        intact = false;
    if (!intact) return Outcome::RanDamaged;
    return missing ? Outcome::RanWithMissing : Outcome::RanClean;
}

// Must run before AddSealed for the same damage, which looks its twin up here.
void DamageTally::AddUnsealed(const std::string& what, Outcome o) {
    unsealed_[what] = o;
    counts_["unsealed"][OutcomeName(o)]++;
}

Outcome DamageTally::AddSealed(const std::string& what, Outcome o) {
    auto twin = unsealed_.find(what);
    // The seal gets the credit unless the unsealed twin was refused as well: RanDamaged there
    // turns RefusedByBlock here into RefusedBySeal. Damage without a recorded twin, such as that
    // to the seal itself, also counts for the seal.
    if (o == Outcome::RefusedByBlock && (twin == unsealed_.end() || twin->second != Outcome::RefusedByBlock))
        o = Outcome::RefusedBySeal;
    counts_["sealed"][OutcomeName(o)]++;
    rows_ << "| " << what << " | " << OutcomeName(o) << " | "
          << (twin != unsealed_.end() ? OutcomeName(twin->second) : "-") << " |\n";
    return o;
}

bool DamageTally::SealedOutcomeAllowed(const std::string& what, Outcome o) {
    return o == Outcome::RefusedBySeal || o == Outcome::RefusedByBlock ||
           (o == Outcome::RanClean && what.find("appended") != std::string::npos);
}

std::string DamageTally::Report(const std::string& heading) const {
    std::ostringstream out;
    out << heading << "\n\n| Variant | Outcome | Count |\n|---|---|---|\n";
    // Outcomes that never occurred have no row, since the maps hold only what was counted. The
    // damage rows keep the order in which AddSealed was called.
    for (const auto& [variant, outcomes] : counts_)
        for (const auto& [name, n] : outcomes) out << "| " << variant << " | " << name << " | " << n << " |\n";
    out << "\n| Damage | Sealed setup | Unsealed twin |\n|---|---|---|\n" << rows_.str() << "\n";
    return out.str();
}

}  // namespace testing_support
