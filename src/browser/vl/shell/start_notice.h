// What a start that gives up says, on screen and on standard error: the profile it was asked for is held by a
// program that neither took its link nor ended in time, or cannot be locked at all. The program has no window
// then, so the notice is a small dialog of its own.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/single_instance.h"

namespace com::velmora::client::ui {

enum class Start_Refusal {
  Still_Closing,      // a program of this computer holds the profile and did not end in time (hung at its end)
  Other_Computer,     // the lock file names another computer (a home on a network file system)
  Hand_Over_Blocked,  // another account holds this user's hand-over name, so the running program is out of reach
  Cannot_Lock,        // the profile's folder, or its file system, refuses the lock
};

struct Start_Notice {
  Start_Refusal refusal = Start_Refusal::Still_Closing;
  std::string title;   // the dialog's title and headline
  std::string text;    // what happened and what to do
};

// How long the dialog waits for its button before it closes itself: a start nobody watches ends.
inline constexpr std::chrono::seconds kStartNoticeShownFor{120};

// The notice for a start kept out by `lock` (which does not hold the profile of `config_directory`), whose
// hand-over on that profile's segment found no program to take it; `waited` is how long it waited for the profile.
Start_Notice StartNoticeOf(const ProfileLock& lock, const std::filesystem::path& config_directory,
                           std::chrono::seconds waited);

// Writes the notice to standard error, and shows it in a dialog when a display can be opened; returns once the
// dialog was closed, or after kStartNoticeShownFor.
void ShowStartNotice(const Start_Notice& notice);

}  // namespace com::velmora::client::ui
