// What make-setup checks before it writes a setup, and info finds in a
// finished one: the stub is a setup32 stub, the setup archive holds what
// setup32 expands (the script, the engine, a language file per key of the
// script's [Languages] section), the engine is a program for the stub's
// system, and for Windows every language file and payload member can be a
// file there. Each finding says what to do about it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/stream.h"

// What a stub's bytes tell.
struct TStubFacts {
    bool elf = false;
    bool pe = false;
    uint16_t peMachine = 0;     // the PE header's Machine field
    std::string noteVersion;    // from the setup32 note; empty when it has none
    std::string noteSystem;
    bool HasNote() const { return !noteSystem.empty(); }
    // linux, win32 or win64 as the image shows it (ELF, or PE for i386 or
    // AMD64); empty for another image.
    std::string ImageSystem() const;
    // The system the stub runs on: its image's, else the note's word; empty
    // when neither tells. A note that disagrees is StubFinding's.
    std::string System() const;
};

// Reads the facts of the stub's first imageEnd bytes (its executable image).
TStubFacts ExamineStub(const uint8_t* data, size_t imageEnd);

// The finding about a stub without the setup32 note, or with one that names
// another system than its image ("" when neither).
std::string StubFinding(const TStubFacts& stub, const std::string& shownStub);

// The findings about the setup archive on archive (positions 0 up to its
// size are the archive) for a setup on stub.
std::vector<std::string> ArchiveFindings(TStream& archive, const TStubFacts& stub);

// The finding about an engine whose first bytes are head, for a stub of
// system ("" when it is a program for that system, or the system is unknown).
std::string EngineFinding(const std::vector<uint8_t>& head, const TStubFacts& stub, const std::string& shownEngine);

// The findings about the payload on payload for a setup on a Windows stub:
// member names that cannot be files there (device names such as NUL.txt,
// characters Windows does not take, two names that differ only in letter
// case). None for other stubs, or for a payload that is no archive.
std::vector<std::string> PayloadFindings(TStream& payload, const TStubFacts& stub);
