#include "updater/patch_summary.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "updater/archive_reader.h"
#include "updater/logger.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::updater {
namespace {

namespace sha2 = velmcrypto::sha2;

constexpr size_t kHashBlock = 64 * 1024;

std::string digest_text(const std::optional<std::vector<uint8_t>>& digest) {
    return digest ? velmcrypto::base64_encode_to_string(*digest) : std::string();
}

std::optional<std::vector<uint8_t>> digest_of(const nlohmann::json& value) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return velmcrypto::base64_decode_to_bytes(text);
}

class Sha512 {
public:
    Sha512() { sha2::Sha2::create(sha2::kind_sha512, m_impl); }
    void update(const uint8_t* data, size_t size) {
        if (m_impl && size > 0) m_impl->update(data, size);
    }
    std::vector<uint8_t> finish() {
        if (!m_impl) return {};
        auto [bytes, size] = m_impl->finish();
        return bytes ? std::vector<uint8_t>(bytes.get(), bytes.get() + size) : std::vector<uint8_t>();
    }

private:
    std::unique_ptr<sha2::Sha2::Impl> m_impl;
};

}  // namespace

void to_json(nlohmann::json& json, const Patch_Operation& operation) {
    json = nlohmann::json{{"file", operation.file},
                          {"mode", operation.mode},
                          {"source", digest_text(operation.source)},
                          {"destination", digest_text(operation.destination)}};
}

void from_json(const nlohmann::json& json, Patch_Operation& operation) {
    const nlohmann::json& file = json.at("file");
    const nlohmann::json& mode = json.at("mode");
    const nlohmann::json& source = json.at("source");
    const nlohmann::json& destination = json.at("destination");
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

std::optional<uint64_t> read_patch_build(Archive_Reader& reader) {
    const std::optional<Tar_Header> header = reader.next_header();
    if (!header || header->name != kBuildName) {
        logger()->error("the patch does not name the build it brings (no {} behind {})", kBuildName, kSummaryName);
        return std::nullopt;
    }
    if (header->size > kBuildMemberLimit) {
        logger()->error("invalid format {}: {} bytes", kBuildName, header->size);
        return std::nullopt;
    }
    std::vector<uint8_t> data(static_cast<size_t>(header->size));
    if (!data.empty()) reader.read_data(data.data(), data.size());
    const nlohmann::json document = nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
    const auto timestamp = document.is_object() ? document.find("timestamp") : document.end();
    if (!document.is_object() || timestamp == document.end() || !timestamp->is_number_unsigned()) {
        logger()->error("invalid format {}", kBuildName);
        return std::nullopt;
    }
    return timestamp->get<uint64_t>();
}

std::vector<uint8_t> file_digest(const std::filesystem::path& path) {
    Sha512 digest;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(kHashBlock);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        digest.update(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(got));
    }
    return digest.finish();
}

std::vector<uint8_t> buffer_digest(const uint8_t* data, size_t size) {
    Sha512 digest;
    digest.update(data, size);
    return digest.finish();
}

}  // namespace com::velmora::updater
