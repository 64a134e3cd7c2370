// The stock engine's payload on the packing side: a setup directory's
// payload/ folder packed as a tar stream (packer/tar_tree.h) and compressed
// as one solid stream (packer/solid_encoder.h), or an author's own .tar,
// .tar.zst or .tar.xz read through as the stock engine will read it; and
// what make-setup checks in it against the command the engine is to run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "format/tar.h"
#include "packer/solid_encoder.h"
#include "tools/quarry/commands.h"

// What the checks need of each member.
struct TStockMember {
    std::string Name;  // as in the stream, without a leading "./"
    tar::TMemberKind Kind = tar::TMemberKind::File;
    uint32_t Mode = 0;
    std::string LinkTarget;
    std::vector<uint8_t> Head;  // a file's first bytes (what kind of program it is)
};

struct TStockPayloadFacts {
    solid::TCompression Compression = solid::TCompression::None;
    std::vector<TStockMember> Members;
};

// How the payload is compressed: --compress and --level.
struct TStockCompression {
    solid::TCompression Method = solid::TCompression::Zstd;
    int Level = -1;  // -1: the default level of the method
};
// The default: zstd at level 22 with the 128 MiB window, which installs
// several times faster than xz for some 9% more bytes (docs/making-setups.md).
TStockCompression DefaultStockCompression();
// The level a setup gets for a method when --level is not given: each
// method's smallest (zstd 22 with its 128 MiB window decodes as fast as any
// zstd level).
int StockLevel(solid::TCompression method);
// The options the encoder gets for a choice.
packer::TSolidOptions SolidOptionsFor(const TStockCompression& choice);

// Packs the tree below root into out (its bytes at out's position on) as
// the stock payload. Raises packer::ETreeRefused naming what the payload
// cannot carry (a link that leads out of the tree or nowhere, a FIFO...),
// and Exception on a failure to read or write.
TStockPayloadFacts PackStockPayload(const std::filesystem::path& root, const TStockCompression& choice,
                                    const TimeOptions& times, TStream& out);

// Reads an author's payload file through as the stock engine reads it (the
// compression told by its first bytes, the codec's check verified, every
// tar header). Raises Exception saying what the file is and what to do when
// it is no stored, zstd or xz tar stream, or is damaged.
TStockPayloadFacts ReadStockPayload(const std::filesystem::path& file);

// The finding about --install-to FOLDER for a setup of system ("" when the
// engine there will take it): an absolute folder, or one that starts from
// what the engine fills in (Linux ~ and $HOME; Windows %LOCALAPPDATA%,
// %APPDATA%, %ProgramFiles%).
std::string InstallFolderFinding(const std::string& folder, const std::string& system);

// The findings about a stock payload for a setup of system (linux, win32,
// win64) whose engine runs run ("" none): the command's program is in the
// payload and runs there, and every name can exist on that system. Each
// says what to do.
std::vector<std::string> StockPayloadFindings(const TStockPayloadFacts& payload, const std::string& run,
                                              const std::string& system);
