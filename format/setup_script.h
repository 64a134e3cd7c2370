// The sections and keys of the setup's script (install.ini) that the setup's
// programs act on, each section beside its keys: setup32 reads [Languages]
// and, after the engine, the restart flag; the stock engine reads the
// author's command. alignas(1): see setup_members.h.
#pragma once

namespace setup_script {

// The restart flag: 0 nothing, 1 log off, anything else restart.
alignas(1) constexpr char kGeneralSection[] = "General Settings", kRestartKey[] = "Restart Windows";
// One key per language; each names a language file (KEY.lng).
alignas(1) constexpr char kLanguagesSection[] = "Languages";
// The stock engine: the command it runs in the expanded payload, and the
// folder it installs the payload into (without one, a folder of the run's
// own that setup32 removes afterwards).
alignas(1) constexpr char kStockEngineSection[] = "Stock Engine", kRunKey[] = "Run", kTargetKey[] = "Target";

}  // namespace setup_script
