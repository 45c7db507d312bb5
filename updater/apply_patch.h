// One patch file: its signed header (magic "VLP0", the Ed25519 signature over the SHA-512 of everything from
// byte 68 on, version, sizes, flags and a key chain from the update root to the signing key), the check of an
// installation against its summary and of the build it brings against the installed one, and the
// application of its operations, all or nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "updater/archive_reader.h"
#include "updater/file_operations.h"
#include "updater/patch_summary.h"
#include "updater/rollback.h"
#include "updater/thread_pool.h"
#include "velmcrypto/src/keychain/key_chain_format.h"

namespace com::velmora::updater {

inline constexpr uint32_t kPatchMagic = 0x30504C56;  // "VLP0" as a little-endian word
inline constexpr uint64_t kPatchMinimumSize = 88;
inline constexpr uint64_t kPatchMaximumSize = 1073741824;
inline constexpr std::streamoff kSignedRangeStart = 68;

struct Patch_Header {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t total_size = 0;
    uint32_t header_size = 0;
    com::velmora3::vl3cert::Public_Key signing_key;
};

class Apply_Patch {
public:
    // Reads and verifies the header of the opened patch file and leaves the stream at the payload; captures
    // the source root's owner (not for an empty root). Throws Patch_Error "Stream is not open", "Stream is in
    // failed state", "invalid patch file" (size, magic, version, sizes or signature wrong) or "invalid
    // certificate" (a key chain that does not read, has no block, is out of its validity, or the update root
    // is the placeholder), or what capture_owner throws. `input` must outlive the object. `installed` is the
    // source installation: only a patch that names a newer build of its channel and platform fits.
    Apply_Patch(std::ifstream& input, fs::path source_root, fs::path destination_root, Installed_Build installed);
    Apply_Patch(const Apply_Patch&) = delete;
    Apply_Patch& operator=(const Apply_Patch&) = delete;

    const Patch_Header& header() const { return m_header; }

    // True when the patch names a build newer than the installed one, of its channel and platform, and every
    // unchanged or patched file of the source root has its old or its new digest (files to create or delete are
    // not examined). Reads only the summary and "build.json". Throws what the archive reader throws.
    bool verify();
    // Why the last verify() or apply() refused the patch before touching anything, in words for the person;
    // empty when it did not.
    const std::string& misfit() const { return m_misfit; }

    // Turns the source installation into the destination one: every operation on the thread pool, each
    // guarded by the rollback. On any failure the installation is restored before the exception leaves; a
    // patch that does not fit (misfit()) throws Patch_Error before anything is touched. Consumes the
    // payload: an object applies once.
    void apply();

    // Called on the worker at the start of each operation with its number (0, 1, ...): a test's pause.
    void set_operation_hook(std::function<void(size_t)> hook) { m_operation_hook = std::move(hook); }
    // The operations finished so far (any thread).
    size_t completed_operations() const { return m_completed.load(); }

    // Members held in memory by operations not yet run, at most (one larger member is still taken alone).
    static constexpr uint64_t kMemberBudget = 256ull * 1024 * 1024;

private:
    std::optional<Patch_Header> read_patch_header();
    // The summary and the build behind it; none (logged, misfit() says why) when either is missing or the
    // build does not fit the installation.
    std::optional<std::vector<Patch_Operation>> read_operations(Archive_Reader& reader);
    void apply_operation(const Patch_Operation& operation, const std::optional<Archived_File>& member);
    void create_file(const std::vector<uint8_t>& content, const std::vector<uint8_t>& digest,
                     const fs::path& destination, int32_t mode);
    void copy_file_over(const fs::path& source, const fs::path& destination, int32_t mode);
    void patch_file(const std::vector<uint8_t>& source, const std::vector<uint8_t>& diff,
                    const std::vector<uint8_t>& digest, const fs::path& destination, int32_t mode);
    void delete_file(const fs::path& destination);
    // Notes and makes the missing directories between the destination root and `path`'s folder.
    void make_parents(const fs::path& path);
    void take_budget(uint64_t bytes);
    void give_budget(uint64_t bytes);

    std::ifstream& m_input;
    fs::path m_source_root;
    fs::path m_destination_root;
    Installed_Build m_installed;
    std::string m_misfit;
    Patch_Header m_header;
    File_Owner m_owner;
    std::function<void(size_t)> m_operation_hook;
    std::atomic<size_t> m_completed{0};
    std::mutex m_directories_mutex;
    std::mutex m_budget_mutex;
    std::condition_variable m_budget_freed;
    uint64_t m_budget_used = 0;
    std::optional<Rollback> m_rollback;
    std::optional<Thread_Pool> m_pool;
};

// The header of a patch file alone (its owner capture skipped); none for a file that is not an acceptable
// patch. An Archive_Error is logged and gives none; other exceptions pass.
std::optional<Patch_Header> read_patch_info(std::ifstream& input);

// The build a patch brings, as its signed payload's "build.json" names it; none for a file that is no signed
// patch, or whose payload names no build. Never throws.
std::optional<Patch_Build> patch_build_of(const fs::path& patch);

// A patch's refusal in words for the person: a payload that does not decode, or a header refused for its size,
// magic, signature or key chain (the update is not signed by the update service); none for other failures.
std::optional<std::string> patch_refusal_text(const std::exception& failure);

// Whether the patch fits that installation (Apply_Patch::verify): empty when it does, else why not, in words for
// the person (its signature, its build, channel or platform, the installation's files). Never throws.
std::string patch_misfit(std::ifstream& input, const fs::path& installation_root, const Installed_Build& installed);

// Applies the patch to the installation; every failure leaves as an exception after the restore.
void apply_patch_file(std::ifstream& input, const fs::path& source_root, const fs::path& destination_root,
                      const Installed_Build& installed);

// The content and SHA-512 of a file read whole. Patch_Error "failed opening <path>!" or "failed reading
// <path>".
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> read_source_file(const fs::path& path);

}  // namespace com::velmora::updater
