// The process's service addresses: "sync_redirect.json" of the configuration directory, or the file the switch
// "--sync-redirect-file=<path>" names in its place (a test service for one run, without touching the profile),
// read on first use and kept for the rest of the process (the binding object reads it while it is built, on the
// UI thread, so later readers on any thread find it made).
#pragma once

#include <filesystem>

#include "shell/service_redirects.h"

namespace com::velmora::client::ui {

inline constexpr char kSyncRedirectFileSwitch[] = "sync-redirect-file";

// The addresses; the first call reads the switch's file, else the file in `configDirectory` (empty: the
// process's configuration directory). Later calls return the same object whatever they pass.
const ServiceRedirects& loadSyncRedirects(const std::filesystem::path& configDirectory = {});
// Forgets the addresses, so that the next call reads the file again (tests with homes of their own).
void forgetSyncRedirects();

}  // namespace com::velmora::client::ui
