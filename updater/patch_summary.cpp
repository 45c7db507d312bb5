/*
 * Turns the first two members of a patch archive into checked values: the file records, then the
 * build, in that order, since both readers take whatever member the reader reaches next. Content
 * of the wrong form is logged and gives no result, never a partly filled one. The build read is
 * then held against the installed one, which yields a sentence for the person or an empty string.
 * Digests are raw bytes in memory and Base64 in the JSON; one streaming hash class serves both
 * files and buffers.
 */
#include "updater/patch_summary.h"

#include <fstream>

#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "updater/archive_reader.h"
#include "updater/logger.h"
#include "updater/server_config.h"
#include "velmcrypto/src/base64.h"

namespace com::velmora::updater {
namespace {

// Files are hashed in pieces of this size, so memory use does not grow with the file.
constexpr size_t kHashBlock = 64 * 1024;

std::string digest_text(const std::optional<std::vector<uint8_t>>& digest) {
    return digest ? velmcrypto::base64_encode_to_string(*digest) : std::string();
}

// Throws type_error when the value is not a string, since get_ref does not convert.
std::optional<std::vector<uint8_t>> digest_of(const nlohmann::json& value) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return velmcrypto::base64_decode_to_bytes(text);
}

}  // namespace

Sha512_Stream::Sha512_Stream() : m_context(EVP_MD_CTX_new()) {
    // A failed allocation or start is only remembered here: update then does nothing and finish
    // returns an empty vector.
    m_ok = m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_sha512(), nullptr) == 1;
}

// OpenSSL accepts null here, so a failed allocation needs no check.
Sha512_Stream::~Sha512_Stream() { EVP_MD_CTX_free(m_context); }

void Sha512_Stream::update(const uint8_t* data, size_t size) {
    // One failed step clears m_ok for good, so a digest with a piece missing is never handed out.
    if (m_ok && size > 0) m_ok = EVP_DigestUpdate(m_context, data, size) == 1;
}

std::vector<uint8_t> Sha512_Stream::finish() {
    std::vector<uint8_t> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context, digest.data(), &size) != 1) return {};
    // The context is used up: a second finish returns an empty vector, and a later update is
    // ignored.
    m_ok = false;
    digest.resize(size);
    return digest;
}

void to_json(nlohmann::json& json, const Patch_Operation& operation) {
    json = nlohmann::json{{"file", operation.file},
                          {"mode", operation.mode},
                          {"source", digest_text(operation.source)},
                          {"destination", digest_text(operation.destination)}};
}

// All four keys are looked up before a type is checked, so a missing key is reported first.
void from_json(const nlohmann::json& json, Patch_Operation& operation) {
    const nlohmann::json& file = json.at("file");
    const nlohmann::json& mode = json.at("mode");
    const nlohmann::json& source = json.at("source");
    const nlohmann::json& destination = json.at("destination");
    // get<int32_t> alone would convert a fraction silently, 420.7 becoming 420.
    if (!mode.is_number_integer()) throw std::invalid_argument("\"mode\" is not an integer");
    operation.file = file.get<std::string>();
    operation.mode = mode.get<int32_t>();
    source.get_ref<const std::string&>();
    destination.get_ref<const std::string&>();
    operation.source = digest_of(source);
    operation.destination = digest_of(destination);
}

bool is_installation_path(const std::string& file) {
    if (file.empty() || file.front() == '/' || file.find('\0') != std::string::npos) return false;
    size_t start = 0;
    // The bound includes size() so that a trailing slash is caught: for "lib/" the second round
    // starts at 4, finds an empty part and refuses the path. For "lib" start becomes 4, past the
    // size of 3, and the loop ends.
    while (start <= file.size()) {
        const size_t end = std::min(file.find('/', start), file.size());
        const std::string part = file.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<std::vector<Patch_Operation>> read_summary(Archive_Reader& reader) {
    const std::optional<Archived_File> first = read_archived_file(reader);
    if (!first) {
        logger()->error("patch doesn't contains any files");
        return std::nullopt;
    }
    if (first->name != kSummaryName) {
        logger()->error("patch didn't start with a summary.json");
        return std::nullopt;
    }
    try {
        const nlohmann::json document = nlohmann::json::parse(first->data.begin(), first->data.end());
        if (!document.is_array()) throw std::invalid_argument("not an array");
        // Runs from_json on each element; one bad record throws and so rejects the whole summary.
        std::vector<Patch_Operation> operations = document.get<std::vector<Patch_Operation>>();
        for (const auto& operation : operations) {
            // Every path stays inside the installation, whatever the patch says.
            if (!is_installation_path(operation.file)) throw std::invalid_argument("path outside the installation");
        }
        return operations;
    } catch (const std::exception&) {
        logger()->error("invalid format summary.json");
        return std::nullopt;
    }
}

Installed_Build installed_build(uint64_t timestamp, std::optional<std::string> channel) {
    return Installed_Build{timestamp, std::move(channel), platform_name(kBuildPlatform)};
}

// Checks build, channel and platform in that order and words only the first mismatch. An equal
// timestamp is refused too: with build 200 installed, 200 does not fit and 201 does.
std::string build_misfit(const Patch_Build& patch, const Installed_Build& installed) {
    // A published patch stays valid for ever: an older one, kept and replayed, would take the client back.
    if (patch.timestamp <= installed.timestamp) {
        return fmt::format("the update brings build {}, which is not newer than the installed build {}",
                           patch.timestamp, installed.timestamp);
    }
    if (installed.channel && patch.channel != *installed.channel) {
        return fmt::format("the update is one of the channel \"{}\", not of \"{}\"", patch.channel, *installed.channel);
    }
    if (patch.platform != installed.platform) {
        return fmt::format("the update is one for {}, not for {}", patch.platform, installed.platform);
    }
    return {};
}

// Call it directly after read_summary on the same reader; it does not search for its member.
std::optional<Patch_Build> read_patch_build(Archive_Reader& reader) {
    const std::optional<Tar_Header> header = reader.next_header();
    if (!header || header->name != kBuildName) {
        logger()->error("the patch does not name the build it brings (no {} behind {})", kBuildName, kSummaryName);
        return std::nullopt;
    }
    // Checked before the buffer is allocated, because the size comes from the archive's header.
    if (header->size > kBuildMemberLimit) {
        logger()->error("invalid format {}: {} bytes", kBuildName, header->size);
        return std::nullopt;
    }
    std::vector<uint8_t> data(static_cast<size_t>(header->size));
    if (!data.empty()) reader.read_data(data.data(), data.size());
    // With exceptions turned off, bad or empty text gives a discarded value, which is not an
    // object and fails the check below.
    const nlohmann::json document = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    const auto member = [&document](const char* name) {
        return document.is_object() ? document.find(name) : document.end();
    };
    const auto timestamp = member("timestamp");
    const auto channel = member("channel");
    const auto platform = member("platform");
    // The parser stores only whole numbers from 0 up as unsigned, so -5 and 5.0 are refused.
    if (!document.is_object() || timestamp == document.end() || !timestamp->is_number_unsigned()) {
        logger()->error("invalid format {}", kBuildName);
        return std::nullopt;
    }
    if (channel == document.end() || !channel->is_string() || platform == document.end() || !platform->is_string()) {
        logger()->error("the patch does not name the channel and platform it was published for ({})", kBuildName);
        return std::nullopt;
    }
    return Patch_Build{timestamp->get<uint64_t>(), channel->get<std::string>(), platform->get<std::string>()};
}

std::vector<uint8_t> file_digest(const std::filesystem::path& path) {
    Sha512_Stream digest;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(kHashBlock);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        // The last read usually falls short and fails the stream, yet its bytes count: 150000
        // bytes arrive as 65536, 65536 and 18928. After an exact multiple of the block, the extra
        // read gets 0 and ends the loop.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        digest.update(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(got));
    }
    return digest.finish();
}

std::vector<uint8_t> buffer_digest(const uint8_t* data, size_t size) {
    Sha512_Stream digest;
    digest.update(data, size);
    return digest.finish();
}

}  // namespace com::velmora::updater
