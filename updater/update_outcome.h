// "update_outcome.json" in the configuration directory: a patch the patch program could not install, left for
// the client it starts again: {"patch": <the patch file's SHA-512 in Base64>, "reason": <why, in words for the
// person>, "build": <the build timestamp the patch brings>, "channel": <the update channel it was prepared
// for>}; "build" and "channel" are absent where the patch did not say (records of earlier builds too). The
// patch program writes it when an update fails and removes it once one is installed; the client's checker says
// the reason and prepares no patch of that build and channel again (neither of its two patches) until the
// service offers another build or the person asks to try again.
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
    uint64_t build = 0;                  // the build the patch brings; 0: not known, the digest alone tells it
    std::string channel;                 // the channel it was prepared for (with a known build)

    // Whether the refusal stands for that build of that channel: a patch of it fails as this one did.
    bool refuses(uint64_t offered_build, const std::string& offered_channel) const {
        return build != 0 && build == offered_build && channel == offered_channel;
    }
};

std::filesystem::path update_outcome_path(const std::filesystem::path& config_directory);

// Writes the record whole under a passing name, then renames it over `file`. False (logged) when it cannot.
bool write_refused_update(const std::filesystem::path& file, const Refused_Update& refused);

// The record of `file`; none when it is missing, longer than kUpdateOutcomeLimit, or anything but an object
// whose "patch" is a SHA-512 in Base64 and whose "reason" is a text (cut to kRefusalReasonLimit bytes). A
// "build" that is no unsigned number, or a "channel" that is no text, reads as not known (build 0).
std::optional<Refused_Update> read_refused_update(const std::filesystem::path& file);

// Removes the record: an update was installed. Nothing when there is none.
void forget_refused_update(const std::filesystem::path& file);

}  // namespace com::velmora::updater
