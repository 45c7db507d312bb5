// The updater's readers of what arrives from the update service: the input as a patch file (the header,
// its sizes and the certificate are read before any signature is known) and as a patch payload (XZ, tar
// records, the summary). Members larger than 1 MiB are not read whole here, so that a small input that
// decompresses to gigabytes stays within the fuzzer's memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "updater/apply_patch.h"
#include "updater/archive_reader.h"
#include "updater/patch_summary.h"
#include "updater/update_root.h"

namespace {

namespace up = com::velmora::updater;

// The test update root (updater/tools/make_patch's seed), so that the seed patch passes its signature and its
// payload is read behind the header too.
constexpr char kTestRoot[] = "64bb31ede00cdf9a0701210b204da5626b7e9414027733683afef02e8778918e";

// The bytes as a file the readers open by path (a memory file of this process).
class Memory_File {
public:
    Memory_File(const uint8_t* data, size_t size) : m_fd(::memfd_create("patch", MFD_CLOEXEC)) {
        if (m_fd >= 0 && size > 0 && ::write(m_fd, data, size) != static_cast<ssize_t>(size)) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Memory_File() {
        if (m_fd >= 0) ::close(m_fd);
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(m_fd); }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

void read_payload(std::ifstream& in) {
    try {
        up::Archive_Reader reader(in);
        if (auto summary = up::read_summary(reader)) {
            for (const auto& operation : *summary) (void)up::is_installation_path(operation.file);
            (void)up::read_patch_build(reader);
        }
        for (int members = 0; members < 16; ++members) {
            const auto header = reader.next_header();
            if (!header || header->size > (1u << 20)) break;
            std::string data(static_cast<size_t>(header->size), '\0');
            if (!data.empty()) reader.read_data(data.data(), data.size());
        }
    } catch (const std::exception&) {
        // Refused input: every reader says so by an exception.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool rooted = up::set_update_root_key(kTestRoot);
    (void)rooted;
    Memory_File file(data, size);
    if (!file.ok()) return 0;
    {
        std::ifstream in(file.path(), std::ios::binary);
        try {
            up::Apply_Patch patch(in, {}, {}, up::installed_build(0, std::nullopt));
            read_payload(in);   // behind a header that verified
        } catch (const std::exception&) {
        }
    }
    std::ifstream in(file.path(), std::ios::binary);
    read_payload(in);
    return 0;
}
