// The members of the setup archive that setup32 asks for, by name: the
// script, the engine, the read-me and one language file per key of the
// script's [Languages] section, each behind the prefix the archive's names
// carry. setup32 writes each beside the staging file under its bare name.
//
// Each name is a constant of the unit that uses it (not an inline variable,
// which the Windows linker would keep in a section of its own, padded), and
// alignas(1) keeps the compiler from padding the arrays: they are only read
// byte by byte, and the stub counts its bytes.
#pragma once

#include <array>
#include <cstddef>

namespace setup_members {

// What every name in the setup archive starts with.
alignas(1) constexpr char kPrefix[] = "<Temp>\\";

// The bare names: files in the setup directory, and in the run's work directory.
alignas(1) constexpr char kScript[] = "install.ini";
alignas(1) constexpr char kEngine[] = "inst32.exe";
alignas(1) constexpr char kReadMe[] = "readme.txt";
// A language file is the [Languages] key followed by this.
alignas(1) constexpr char kLanguageExtension[] = ".lng";

// prefix + name, made when compiling (no string built at run time).
template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> Joined(const char (&a)[A], const char (&b)[B]) {
    std::array<char, A + B - 1> out{};
    for (size_t i = 0; i + 1 < A; ++i) out[i] = a[i];
    for (size_t i = 0; i < B; ++i) out[A - 1 + i] = b[i];
    return out;
}

// The names in the archive.
alignas(1) constexpr auto kScriptMember = Joined(kPrefix, kScript);
alignas(1) constexpr auto kEngineMember = Joined(kPrefix, kEngine);
alignas(1) constexpr auto kReadMeMember = Joined(kPrefix, kReadMe);

}  // namespace setup_members
