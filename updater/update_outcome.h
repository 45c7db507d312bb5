// "update_outcome.json" in the configuration directory: a patch the patch program could not install, left for
// the client it starts again: {"patch": <the patch file's SHA-512 in Base64>, "reason": <why, in words for the
// person>}. The patch program writes it when an update fails and removes it once one is installed; the
// client's checker says the reason and does not prepare that same patch again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace com::velmora::updater {

inline constexpr char kUpdateOutcomeName[] = "update_outcome.json";
// The longest file read, and the longest reason kept (a longer one is cut).
inline constexpr size_t kUpdateOutcomeLimit = 64 * 1024;
inline constexpr size_t kRefusalReasonLimit = 1000;

struct Refused_Update {
    std::vector<uint8_t> patch_digest;   // SHA-512 of the patch file
    std::string reason;
};

std::filesystem::path update_outcome_path(const std::filesystem::path& config_directory);

// Writes the record whole under a passing name, then renames it over `file`. False (logged) when it cannot.
bool write_refused_update(const std::filesystem::path& file, const Refused_Update& refused);

// The record of `file`; none when it is missing, longer than kUpdateOutcomeLimit, or anything but an object
// whose "patch" is a SHA-512 in Base64 and whose "reason" is a text (cut to kRefusalReasonLimit bytes).
std::optional<Refused_Update> read_refused_update(const std::filesystem::path& file);

// Removes the record: an update was installed. Nothing when there is none.
void forget_refused_update(const std::filesystem::path& file);

}  // namespace com::velmora::updater
