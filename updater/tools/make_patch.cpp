#include "updater/tools/make_patch.h"

#include <lzma.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <tuple>

#include <nlohmann/json.hpp>

#include "updater/tar_stream.h"
#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_holder.h"
#include "velmcrypto/src/sha2.h"

namespace com::velmora::updater::tools {
namespace {

namespace vc = com::velmora3::vl3cert;
namespace ed = com::velmora3::ed25519;
namespace sha2 = com::velmora::velmcrypto::sha2;

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// An RFC 8032-shaped signature by a raw private scalar (chain keys are scalars, not seeds).
Bytes sign_with_scalar(const uint8_t* scalar, const uint8_t* message, size_t length) {
    uint8_t public_key[32];
    vc::public_from_private(public_key, scalar);
    Bytes buffer(scalar, scalar + 32);
    buffer.insert(buffer.end(), message, message + length);
    uint8_t r[64];
    sha2::sha512(buffer.data(), buffer.size(), r);
    ed::sc_reduce(r);
    Bytes signature(64);
    vc::public_from_private(signature.data(), r);
    buffer.assign(signature.begin(), signature.begin() + 32);
    buffer.insert(buffer.end(), public_key, public_key + 32);
    buffer.insert(buffer.end(), message, message + length);
    uint8_t h[64];
    sha2::sha512(buffer.data(), buffer.size(), h);
    ed::sc_reduce(h);
    ed::sc_muladd(signature.data() + 32, h, scalar, r);
    return signature;
}

struct Signer {
    Bytes certificate;
    vc::Private_Key key;
};

Signer make_signer(const Patch_Options& options) {
    uint8_t root_public[32];
    uint8_t root_private[32];
    vc::key_pair_from_seed(root_public, root_private, options.root_seed.data());
    vc::Key_Chain_Holder root;
    if (vc::Key_Chain_Holder::create_root(vc::Private_Key::of(root_private), vc::Public_Key::of(root_public), root) != 0) {
        throw std::runtime_error("the root chain cannot be made");
    }
    const vc::Key_Chain_Holder* holder = &root;
    vc::Key_Chain_Holder leaf;
    if (!options.sign_with_root) {
        const auto now = static_cast<uint64_t>(std::time(nullptr));
        const auto [from, to] = options.validity.value_or(std::pair<uint64_t, uint64_t>{now - 86400, now + 365 * 86400});
        vc::Certificate definition;
        definition.type = vc::UPDATER;
        definition.not_before = from;
        definition.not_after = to;
        if (root.issue(definition, leaf) != 0) throw std::runtime_error("the signing certificate cannot be issued");
        holder = &leaf;
    }
    Bytes certificate(1 + 8 * 128);
    uint32_t size = static_cast<uint32_t>(certificate.size());
    if (holder->serialize(certificate.data(), size) != 0) throw std::runtime_error("the chain cannot be written");
    certificate.resize(size);
    return Signer{std::move(certificate), holder->private_key()};
}

// Header bytes up to the payload, signature left empty.
Bytes header_of(const Signer& signer, uint64_t payload_size, const Patch_Options& options) {
    const uint32_t header_size = static_cast<uint32_t>(88 + signer.certificate.size());
    Bytes header(header_size, 0);
    std::memcpy(header.data(), "VLP0", 4);
    put_u32(header.data() + 68, options.version.value_or(1));
    put_u32(header.data() + 72, options.total_size.value_or(static_cast<uint32_t>(header_size + payload_size)));
    put_u32(header.data() + 76, options.header_size.value_or(header_size));
    put_u32(header.data() + 80, options.flags);
    put_u32(header.data() + 84, static_cast<uint32_t>(signer.certificate.size()));
    std::memcpy(header.data() + 88, signer.certificate.data(), signer.certificate.size());
    return header;
}

class Sha512 {
public:
    Sha512() { sha2::Sha2::create(sha2::kind_sha512, m_impl); }
    void update(const uint8_t* data, size_t size) { m_impl->update(data, size); }
    Bytes finish() {
        auto [bytes, size] = m_impl->finish();
        return Bytes(bytes.get(), bytes.get() + size);
    }

private:
    std::unique_ptr<sha2::Sha2::Impl> m_impl;
};

}  // namespace

const Seed kTestUpdateRootSeed = {0x75, 0x70, 0x64, 0x61, 0x74, 0x65, 0x2d, 0x74, 0x65, 0x73, 0x74, 0x2d,
                                  0x72, 0x6f, 0x6f, 0x74, 0x2d, 0x6b, 0x65, 0x79, 0x2d, 0x30, 0x30, 0x30,
                                  0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31};

std::string root_key_hex(const Seed& seed) {
    uint8_t public_key[32];
    uint8_t private_key[32];
    vc::key_pair_from_seed(public_key, private_key, seed.data());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : public_key) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

Bytes make_payload(const std::vector<Member>& members, const Payload_Options& options) {
    return xz_compress(tar_archive(members, options.end_records), options);
}

Bytes tar_archive(const std::vector<Member>& members, bool end_records) {
    Bytes tar;
    Tar_Stream writer(Tar_Stream::Callbacks{
        [](void*, size_t) { return static_cast<int>(kTarReadFailed); },
        [&tar](const void* data, size_t size) {
            const auto* bytes = static_cast<const uint8_t*>(data);
            tar.insert(tar.end(), bytes, bytes + size);
            return static_cast<int>(kTarSuccess);
        },
        [](uint64_t) { return static_cast<int>(kTarSuccess); }, nullptr});
    for (const Member& member : members) {
        if (writer.write_file_header(member.name, member.data.size()) != kTarSuccess) {
            throw std::runtime_error("cannot write the member " + member.name);
        }
        if (!member.data.empty()) writer.write_data(member.data.data(), member.data.size());
    }
    if (end_records) writer.write_end();
    return tar;
}

Bytes xz_compress(const Bytes& tar, const Payload_Options& options) {
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, options.preset, static_cast<lzma_check>(options.check)) != LZMA_OK) {
        throw std::runtime_error("the XZ encoder does not start");
    }
    Bytes out(lzma_stream_buffer_bound(tar.size()));
    stream.next_in = tar.data();
    stream.avail_in = tar.size();
    stream.next_out = out.data();
    stream.avail_out = out.size();
    const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
    out.resize(out.size() - stream.avail_out);
    lzma_end(&stream);
    if (result != LZMA_STREAM_END) throw std::runtime_error("the XZ encoder failed");
    return out;
}

Bytes make_patch(const Bytes& payload, const Patch_Options& options) {
    const Signer signer = make_signer(options);
    Bytes file = header_of(signer, payload.size(), options);
    file.insert(file.end(), payload.begin(), payload.end());
    Sha512 digest;
    digest.update(file.data() + 68, file.size() - 68);
    const Bytes hash = digest.finish();
    const Bytes signature = sign_with_scalar(signer.key.key.data, hash.data(), hash.size());
    std::memcpy(file.data() + 4, signature.data(), 64);
    return file;
}

void write_patch_file(const std::filesystem::path& payload, const std::filesystem::path& out,
                      const Patch_Options& options) {
    const Signer signer = make_signer(options);
    const uint64_t payload_size = std::filesystem::file_size(payload);
    Bytes header = header_of(signer, payload_size, options);
    Sha512 digest;
    digest.update(header.data() + 68, header.size() - 68);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::ifstream in(payload, std::ios::binary);
    std::vector<char> block(1 << 20);
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        digest.update(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(got));
        file.write(block.data(), got);
    }
    const Bytes hash = digest.finish();
    const Bytes signature = sign_with_scalar(signer.key.key.data, hash.data(), hash.size());
    file.seekp(4);
    file.write(reinterpret_cast<const char*>(signature.data()), 64);
    if (!file) throw std::runtime_error("cannot write " + out.string());
}

Member build_member(uint64_t timestamp, const std::string& channel, const std::string& platform) {
    const std::string text = nlohmann::json{{"timestamp", timestamp}, {"channel", channel}, {"platform", platform}}.dump();
    return Member{"build.json", Bytes(text.begin(), text.end())};
}

std::string summary_json(const std::vector<std::tuple<std::string, int32_t, Bytes, Bytes>>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [file, mode, source, destination] : records) {
        list.push_back({{"file", file},
                        {"mode", mode},
                        {"source", source.empty() ? "" : com::velmora::velmcrypto::base64_encode_to_string(source)},
                        {"destination",
                         destination.empty() ? "" : com::velmora::velmcrypto::base64_encode_to_string(destination)}});
    }
    return list.dump();
}

}  // namespace com::velmora::updater::tools
