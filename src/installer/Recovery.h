#pragma once

#include "installer/InstallJournal.h"

#include <filesystem>

namespace installer {

// What becomes of a job that was undone at a program's start: the installer
// runs it again, the program itself gives it up (and the next update makes a
// new one).
enum class TAfterRollback { arKeepJob, arDropJob };

enum class TRecovery {
    rcNothing,    // no job had been cut short
    rcBusy,       // an installer is at work on the installation right now
    rcRolledBack, // the installation is as it was before the job
    rcFinished,   // the job had committed; its clean-up is now done too
    rcFailed,     // a step of the roll-back or clean-up failed: the journal stays for the next try
    rcUnreadable, // a journal that cannot be read: nothing was touched
};

// Undoes or finishes a job that a dead installer left behind and sweeps the
// hidden side files of any earlier job; returns what it found. Safe to call at
// every start: it stays away while another process holds the installation.
TRecovery RecoverInstallation(const std::filesystem::path& root, TAfterRollback after);
// The same for a caller that holds the installation's lock already.
TRecovery RecoverHeld(const std::filesystem::path& root, TAfterRollback after);

// Puts back every file the journal's job replaced and removes what it added;
// false when any step failed (the others are still made). Every step may be
// repeated, so a recovery that dies or fails is simply run again.
bool RollBack(const std::filesystem::path& root, const TInstallJournal& journal);

// Whether a program must not run on the installation: a job was cut short
// there and is neither undone nor finished, because a step failed, its journal
// cannot be read, or another process holds the installation.
bool IsInterrupted(TRecovery result, const std::filesystem::path& root);

// Names of the files a job puts beside the installation.
inline constexpr const char* InstalledListName = "neovane.dou";
inline constexpr const char* NewInstalledListName = "neovane.dou.new";

} // namespace installer
