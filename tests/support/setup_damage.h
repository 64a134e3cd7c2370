// Damaged setups, for the fault sweeps on Linux and under Wine: a setup made
// by quarry whose every member is located, the list of damages done to it
// (bytes flipped from the marker on, two bytes swapped, the file cut short),
// and the judgement of what a run on a damaged copy led to.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

using SetupBytes = std::vector<uint8_t>;

struct SetupMember {
    std::string name;
    SetupBytes content;
};

// A setup and the originals of everything in it, to tell what an engine was given.
struct DamageableSetup {
    std::string path;
    SetupBytes bytes;
    int64_t markerOffset = 0;
    int64_t archiveLength = 0;
    int64_t payloadLength = 0;
    std::vector<SetupMember> members;
    SetupBytes payload;
    // Where each member's header, name and data lie in the file.
    struct Place {
        std::string name;
        int64_t header, data, size;
    };
    std::vector<Place> places;
};

// Packs members (LH5, under "<Temp>\") with quarry and makes a setup of stub,
// archive and payload in dir, sealed or with --no-seal.
DamageableSetup MakeDamageableSetup(const std::string& quarry, const std::string& stub, const std::string& dir,
                                    const std::vector<SetupMember>& members, const SetupBytes& payload, bool seal,
                                    const std::string& name);

struct Damage {
    std::string what;
    std::function<SetupBytes(const DamageableSetup&)> apply;
};

// Every damage the sweeps try; the seal's own bytes only when sealed.
std::vector<Damage> Damages(const DamageableSetup& made, bool sealed);

// What one damaged setup led to.
enum class Outcome {
    RefusedBySeal,   // the corrupt-file message, where the unsealed twin ran
    RefusedByBlock,  // the corrupt-file message that the unsealed twin got too
    EngineNotRun,    // the engine member failed its checks: nothing run
    RanClean,        // the engine ran with every file it got and the payload intact
    RanWithMissing,  // ...with a member missing (it failed its checks)
    RanDamaged       // the engine ran with damaged input: caught by neither
};
const char* OutcomeName(Outcome o);

// What the engine of one run saw: the files of its work directory (by
// name, any case) and the payload's place from the hand-off file.
struct EngineSaw {
    std::map<std::string, SetupBytes> workFiles;
    int64_t start = -1, size = -1;
};

// Judges a run that was not refused: the engine did not run (saw == nullptr),
// or ran on what saw holds.
Outcome JudgeRun(const DamageableSetup& made, const SetupBytes& damaged, const EngineSaw* saw);

// The tally of a sweep: every damage on the sealed setup beside its
// unsealed twin. Sealed runs refused where the twin was not count as caught
// by the seal.
class DamageTally {
public:
    void AddUnsealed(const std::string& what, Outcome o);
    // Returns the outcome as counted (RefusedByBlock may become RefusedBySeal).
    Outcome AddSealed(const std::string& what, Outcome o);
    // Whether a sealed outcome is one a sealed setup may have: refused, or
    // run intact when the damage lies behind the seal.
    static bool SealedOutcomeAllowed(const std::string& what, Outcome o);
    // Markdown: counts per variant and outcome, then the row of each damage.
    std::string Report(const std::string& heading) const;

private:
    std::map<std::string, std::map<std::string, int>> counts_;
    std::map<std::string, Outcome> unsealed_;
    std::ostringstream rows_;
};

}  // namespace testing_support
