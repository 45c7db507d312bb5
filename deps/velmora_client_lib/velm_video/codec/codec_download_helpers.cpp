#include "velmora_client_lib/velm_video/codec/codec_download_helpers.h"

#include <bzlib.h>
#include <openssl/sha.h>
#include <tomcrypt.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace com::velmora::video::codec {

namespace {

std::string hex(const unsigned char* digest, size_t size)
{
    static const char kAlphabet[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text += kAlphabet[digest[i] >> 4];
        text += kAlphabet[digest[i] & 0x0f];
    }
    return text;
}

// The whole file, or nothing when it cannot be opened.
bool read_file(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

std::string md5_hex(const std::string& bytes)
{
    if (bytes.empty()) return {};
    hash_state state;
    unsigned char digest[16];
    md5_init(&state);
    md5_process(&state, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    md5_done(&state, digest);
    return hex(digest, sizeof digest);
}

std::string file_md5_hex(const std::string& path)
{
    std::string content;
    return read_file(path, content) ? md5_hex(content) : std::string();
}

std::string sha256_hex(const std::string& bytes)
{
    if (bytes.empty()) return {};
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return hex(digest, sizeof digest);
}

std::string file_sha256_hex(const std::string& path)
{
    std::string content;
    return read_file(path, content) ? sha256_hex(content) : std::string();
}

std::string bzip2_decompress(const std::string& compressed, size_t max_bytes)
{
    bz_stream stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) throw std::runtime_error("Failed to initialize decompressor");
    stream.next_in = const_cast<char*>(compressed.data());
    stream.avail_in = static_cast<unsigned int>(compressed.size());
    std::string out;
    char chunk[4096];
    int result = BZ_OK;
    while (result == BZ_OK) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        result = BZ2_bzDecompress(&stream);
        const size_t made = sizeof chunk - stream.avail_out;
        if (made > max_bytes - out.size()) {
            result = BZ_DATA_ERROR;  // more than any library we take: given up before it is all held
            break;
        }
        out.append(chunk, made);
        // All input used and no output made: the stream ended early; asking again would loop forever.
        if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out == sizeof chunk) break;
    }
    BZ2_bzDecompressEnd(&stream);
    if (result != BZ_STREAM_END) throw std::runtime_error("Decompression error");
    return out;
}

}  // namespace com::velmora::video::codec
