#include "updater/update_outcome.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "updater/file_operations.h"
#include "updater/logger.h"
#include "velmcrypto/src/base64.h"

namespace com::velmora::updater {
namespace {

constexpr size_t kDigestSize = 64;

// The first `limit` bytes of `text` without a UTF-8 sequence cut in two.
std::string cut_text(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::filesystem::path update_outcome_path(const std::filesystem::path& config_directory) {
    return config_directory / kUpdateOutcomeName;
}

bool write_refused_update(const std::filesystem::path& file, const Refused_Update& refused) {
    nlohmann::json record{{"patch", velmcrypto::base64_encode_to_string(refused.patch_digest)},
                          {"reason", cut_text(refused.reason, kRefusalReasonLimit)}};
    if (refused.build != 0) {
        record["build"] = refused.build;
        record["channel"] = refused.channel;
    }
    const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::filesystem::path passing = file;
    passing += ".part";
    std::error_code error;
    write_file(passing, text.data(), text.size(), error);
    if (!error) std::filesystem::rename(passing, file, error);
    if (error) {
        std::error_code ignored;
        remove_file(passing, ignored);
        logger()->error("the outcome of the update cannot be written to {}: {}", file.string(), error.message());
        return false;
    }
    return true;
}

std::optional<Refused_Update> read_refused_update(const std::filesystem::path& file) {
    const std::optional<std::string> text = read_file_up_to(file, kUpdateOutcomeLimit);
    if (!text) return std::nullopt;
    const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto patch = document.find("patch");
    const auto reason = document.find("reason");
    if (patch == document.end() || !patch->is_string() || reason == document.end() || !reason->is_string()) {
        return std::nullopt;
    }
    Refused_Update refused{velmcrypto::base64_decode_to_bytes(patch->get<std::string>()),
                           cut_text(reason->get<std::string>(), kRefusalReasonLimit)};
    if (refused.patch_digest.size() != kDigestSize) return std::nullopt;
    const auto build = document.find("build");
    const auto channel = document.find("channel");
    if (build != document.end() && build->is_number_unsigned() && channel != document.end() && channel->is_string()) {
        refused.build = build->get<uint64_t>();
        refused.channel = channel->get<std::string>();
    }
    return refused;
}

void forget_refused_update(const std::filesystem::path& file) {
    std::error_code ignored;
    remove_file(file, ignored);
}

}  // namespace com::velmora::updater
