/*
 * Checks a signed patch file and carries out its operations on an installation, restoring the
 * earlier state if one of them fails. Constructing Apply_Patch verifies the header and leaves the
 * shared input stream at the payload; verify() and apply() each read on from there through an
 * Archive_Reader of their own and do not rewind the stream. apply() reads archive members on the
 * calling thread, in summary order, and hands each with its operation to the pool. The workers
 * share the rollback, the lock for directories and the memory budget. The free functions at the
 * end wrap these steps and turn refusals into an empty result or a text.
 */
#include "updater/apply_patch.h"

#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <future>

#include <fmt/format.h>

#include "binary_patch/binary_patch.h"
#include "updater/errors.h"
#include "updater/logger.h"
#include "updater/update_root.h"
#include "velmcrypto/src/keychain/built_in_roots.h"
#include "velmcrypto/src/keychain/ed25519.h"
#include "velmcrypto/src/keychain/key_chain_ptr.h"

namespace com::velmora::updater {
namespace {

namespace vl3cert = com::velmora3::vl3cert;

// The signed range is hashed in pieces of this size, so that a patch of up to 1 GiB is never held
// in memory whole.
constexpr size_t kHashBlock = 64 * 1024;

std::string stream_state(const std::istream& in) {
    return fmt::format("good: {}, eof: {}, fail: {}, bad: {}", in.good(), in.eof(), in.fail(), in.bad());
}

// Assembles the word from single bytes, lowest first, so the result does not depend on the host's
// byte order: 56 4C 50 30 gives 0x30504C56. On a short read `value` keeps what it had.
bool read_u32(std::istream& in, uint32_t& value) {
    unsigned char bytes[4];
    if (!in.read(reinterpret_cast<char*>(bytes), 4)) return false;
    value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

// The signing key of the certificate block: the chain read against the update root, every block within its
// validity, the last block's derived key.
vl3cert::Public_Key signing_key_of(const std::vector<uint8_t>& block) {
    // Each refusal in this function carries the same text, because patch_refusal_text() recognises
    // it by comparing strings.
    if (!update_root_configured()) throw Patch_Error("invalid certificate");
    vl3cert::Key_Pair_Ptr root;
    if (vl3cert::updater_root(root) != 0) throw Patch_Error("invalid certificate");
    int code = 0;
    const vl3cert::Key_Chain_Ptr chain =
        vl3cert::Key_Chain_Ptr::parse(root, block.data(), static_cast<uint32_t>(block.size()), code);
    uint32_t count = 0;
    // An empty chain is refused here, since the validity loop below would pass over it without
    // checking anything.
    if (code != 0 || !chain || chain.count(count) != 0 || count == 0) throw Patch_Error("invalid certificate");
    // Taken once, so that all blocks are judged against the same moment.
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    for (uint32_t i = 0; i < count; ++i) {
        vl3cert::Certificate_Ref certificate;
        if (chain.at(i, certificate) != 0 || certificate.check_validity(now, 0, 0) != 0) {
            throw Patch_Error("invalid certificate");
        }
    }
    vl3cert::Public_Key key;
    if (chain.last_derived_key(root, key) != 0) throw Patch_Error("invalid certificate");
    return key;
}

// Gives the budget back when an operation ends, however it ends.
class Budget_Return {
public:
    Budget_Return(std::function<void()> give) : m_give(std::move(give)) {}
    // Runs when the operation throws as well. Without that, the bytes of a failed operation would
    // stay counted and take_budget() could wait forever.
    ~Budget_Return() { m_give(); }

private:
    std::function<void()> m_give;
};

}  // namespace

Apply_Patch::Apply_Patch(std::ifstream& input, fs::path source_root, fs::path destination_root,
                         Installed_Build installed)
    : m_input(input),
      m_source_root(std::move(source_root)),
      m_destination_root(std::move(destination_root)),
      m_installed(std::move(installed)) {
    if (!m_source_root.empty()) m_owner = capture_owner(m_source_root);
    auto log = logger();
    log->debug("Apply_Patch constructor with source: {}, destination: {}", m_source_root.string(),
               m_destination_root.string());
    log->debug("Initial stream state - {}", stream_state(m_input));
    if (!m_input.is_open()) {
        log->error("Stream is not open");
        throw Patch_Error("Stream is not open");
    }
    if (m_input.fail()) {
        log->error("Stream is in failed state");
        throw Patch_Error("Stream is in failed state");
    }
    const std::optional<Patch_Header> header = read_patch_header();
    // The header's own refusals arrive as none and get this one text; a certificate failure passes
    // through as the exception already thrown.
    if (!header) throw Patch_Error("invalid patch file");
    m_header = *header;
    // seekg() does nothing while failbit is set, so state left over from reading the header is
    // dropped first.
    m_input.clear();
    // header_size was found equal to the position right after the certificate block, so this is
    // the first byte of the payload.
    m_input.seekg(m_header.header_size, std::ios::beg);
}

std::optional<Patch_Header> Apply_Patch::read_patch_header() {
    auto log = logger();
    log->debug("Starting read_patch_header()");
    m_input.seekg(0, std::ios::end);
    const std::streamoff end = m_input.tellg();
    // tellg() gives -1 on failure; that becomes a size one above the maximum, which the range
    // check below refuses.
    const uint64_t size = end < 0 ? kPatchMaximumSize + 1 : static_cast<uint64_t>(end);
    log->debug("Total file size: {} bytes", size);
    if (size < kPatchMinimumSize || size > kPatchMaximumSize) {
        log->error("Invalid file size: {} bytes (expected between 88 bytes and 1GiB)", size);
        return std::nullopt;
    }
    m_input.seekg(0, std::ios::beg);
    Patch_Header header;
    if (!read_u32(m_input, header.magic) || header.magic != kPatchMagic) {
        log->error("Invalid magic number: 0x{:08X}, expected V0 (0x{:08X})", header.magic, kPatchMagic);
        return std::nullopt;
    }
    uint8_t signature[64];
    // Four bytes of magic and these 64 end at byte 68, where the signed range starts. Four more
    // words and the certificate's length bring the fixed part to 88 bytes, the minimum size. A
    // short read sets failbit, which makes the read_u32() calls below fail.
    m_input.read(reinterpret_cast<char*>(signature), sizeof signature);
    uint32_t flags = 0;
    if (!read_u32(m_input, header.version) || !read_u32(m_input, header.total_size) ||
        !read_u32(m_input, header.header_size) || !read_u32(m_input, flags)) {
        log->error("Header validation failed - the header is cut short");
        return std::nullopt;
    }
    log->debug("Archive version: {} (expected: 1)", header.version);
    log->debug("Header total_size field: {} bytes (actual file size: {} bytes)", header.total_size, size);
    // Unknown flags are only logged; they do not refuse the patch.
    if (flags != 0) log->warn("Unknown flags in patch: 0x{:08X}", flags);

    log->debug("Reading certificate");
    const std::streamoff certificate_at = m_input.tellg();
    try {
        uint32_t length = 0;
        if (!read_u32(m_input, length)) throw Patch_Error("invalid certificate");
        // A block longer than what follows cannot be one.
        if (length > size - static_cast<uint64_t>(m_input.tellg())) throw Patch_Error("invalid certificate");
        std::vector<uint8_t> block(length);
        if (length > 0) m_input.read(reinterpret_cast<char*>(block.data()), length);
        header.signing_key = signing_key_of(block);
    } catch (const std::exception& e) {
        log->error("Failed to read certificate at position {}: {}", certificate_at, e.what());
        log->error("Stream state after certificate error - {}", stream_state(m_input));
        // Rethrown rather than turned into none, so that the caller sees "invalid certificate" and
        // not "invalid patch file".
        throw;
    }
    const std::streamoff position = m_input.tellg();
    // The cast loses nothing, because the size was limited to 1 GiB above. Equality here means
    // that the signed range reaches exactly to the end of the file.
    const bool size_match = header.total_size == static_cast<uint32_t>(size);
    // The certificate block must end where the header claims to end, so no unread gap lies between
    // it and the payload.
    const bool header_size_match = header.header_size == static_cast<uint32_t>(position);
    const bool version_ok = header.version == 1;
    log->debug("Validation checks - size_match: {} ({} == {}), header_size_match: {} ({} == {}), version_ok: {} ({} == 1)",
               size_match, header.total_size, size, header_size_match, header.header_size, position, version_ok,
               header.version);
    if (!size_match || !header_size_match || !version_ok) {
        log->error("Header validation failed - size_match: {}, header_size_match: {}, version_ok: {}", size_match,
                   header_size_match, version_ok);
        return std::nullopt;
    }

    log->debug("Computing hash for signature verification (from byte 68 to {})", header.total_size);
    Sha512_Stream digest;
    m_input.seekg(kSignedRangeStart, std::ios::beg);
    std::vector<char> block(kHashBlock);
    // Cannot wrap: total_size equals the real size, which is at least 88, so at least 20 bytes are
    // left.
    uint64_t left = header.total_size - kSignedRangeStart;
    while (left > 0) {
        m_input.read(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(left, block.size())));
        const std::streamsize got = m_input.gcount();
        // An early end leaves `left` above zero, which the check after the loop takes as a failed
        // verification.
        if (got <= 0) break;
        digest.update(reinterpret_cast<const uint8_t*>(block.data()), static_cast<size_t>(got));
        left -= static_cast<uint64_t>(got);
    }
    const std::vector<uint8_t> hash = digest.finish();
    log->debug("Verifying signature with Ed25519");
    // The signature covers the 64-byte digest, not the raw bytes. The version, sizes, flags and
    // certificate used above all lie in the hashed range, so this check confirms them as well.
    if (hash.size() != 64 || left != 0 ||
        com::velmora3::ed25519::verify_signature(signature, hash.data(), 64, header.signing_key.key.data) != 0) {
        log->error("Signature verification failed");
        log->debug("Stream state at verification failure - {}", stream_state(m_input));
        return std::nullopt;
    }
    log->info("Patch header successfully read and verified");
    return header;
}

// Reads the summary and then the build record, in that order because the archive can only be read
// forward. On success the same reader is used to fetch the member files, so nothing else may be
// read from it in between.
std::optional<std::vector<Patch_Operation>> Apply_Patch::read_operations(Archive_Reader& reader) {
    auto operations = read_summary(reader);
    if (!operations) {
        m_misfit = "the update's list of files cannot be read";
        return std::nullopt;
    }
    const std::optional<Patch_Build> build = read_patch_build(reader);
    if (!build) {
        m_misfit = "the update does not name the build, channel and platform it brings";
        return std::nullopt;
    }
    // Assigned on success too, which clears a reason left by an earlier call.
    m_misfit = build_misfit(*build, m_installed);
    if (!m_misfit.empty()) {
        logger()->error("the patch does not fit: {}", m_misfit);
        return std::nullopt;
    }
    return operations;
}

// Goes on after the first mismatch so that every unfitting file is logged, while m_misfit keeps
// only the first one for the person.
bool Apply_Patch::verify() {
    Archive_Reader reader(m_input);
    const auto operations = read_operations(reader);
    if (!operations) return false;
    bool fits = true;
    for (const Patch_Operation& operation : *operations) {
        // Operations that create or delete a file lack one of the two digests and are skipped.
        if (!operation.source || !operation.destination) continue;
        const fs::path file = m_source_root / operation.file;
        std::error_code error;
        const bool present = fs::is_regular_file(file, error);
        const std::vector<uint8_t> digest = present ? file_digest(file) : std::vector<uint8_t>();
        // The new digest is accepted beside the old one because apply_operation() also takes files
        // that an earlier attempt already updated. For an unchanged file both digests are the
        // same.
        if (!present || (digest != *operation.source && digest != *operation.destination)) {
            logger()->error("invalid hash {}", operation.file);
            if (fits) m_misfit = "the installation's " + operation.file + " is not the file the update changes";
            fits = false;
        }
    }
    return fits;
}

void Apply_Patch::take_budget(uint64_t bytes) {
    std::unique_lock lock(m_budget_mutex);
    // An empty budget admits a request of any size; otherwise a member larger than kMemberBudget
    // would wait forever. With 200 MiB in use, a member of 100 MiB waits, since 300 exceeds 256,
    // until at least 44 MiB are given back.
    m_budget_freed.wait(lock, [&] { return m_budget_used == 0 || m_budget_used + bytes <= kMemberBudget; });
    m_budget_used += bytes;
}

void Apply_Patch::give_budget(uint64_t bytes) {
    {
        std::lock_guard lock(m_budget_mutex);
        m_budget_used -= bytes;
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    m_budget_freed.notify_all();
}

// Reads and submits on the calling thread, then collects the results. An operation's failure is
// noticed only in the collecting loop, once all operations have been submitted; a failure in
// reading the archive stops the submitting at once.
void Apply_Patch::apply() {
    if (!m_pool) m_pool.emplace(Thread_Pool::default_workers());
    std::deque<std::future<void>> futures;
    std::exception_ptr failure;
    try {
        Archive_Reader reader(m_input);
        // Checked before the rollback folder is made: a patch refused here leaves no trace.
        const auto operations = read_operations(reader);
        if (!operations) throw Patch_Error("unable to get patch operations");
        m_rollback.emplace(m_destination_root);
        size_t number = 0;
        for (const Patch_Operation& operation : *operations) {
            std::optional<Archived_File> member;
            const bool needs_member =
                operation.destination && (!operation.source || *operation.source != *operation.destination);
            if (needs_member) {
                member = read_archived_file(reader);
                // Members must come in the order of the summary. The name is compared so that
                // content is never paired with another file's operation.
                if (!member || member->name != operation.file) {
                    throw Patch_Error("did not find " + operation.file + " at the expected place in the archive");
                }
            }
            // Taken before the member is moved into the task below. The member is already in
            // memory when its budget is requested, so the total can exceed the budget by the one
            // that is waiting.
            const uint64_t bytes = member ? member->data.size() : 0;
            take_budget(bytes);
            // The operation is captured by copy: when an exception leaves the try block,
            // `operations` is destroyed while workers may still be running. `n` is fixed at
            // submission, so the numbers follow the summary and not the order in which workers
            // start.
            futures.push_back(m_pool->submit([this, operation, member = std::move(member), bytes, n = number++] {
                const Budget_Return back([this, bytes] { give_budget(bytes); });
                if (m_operation_hook) m_operation_hook(n);
                apply_operation(operation, member);
                ++m_completed;
            }));
        }
        while (!futures.empty()) {
            // Taken out of the queue before get(), which may throw and leaves the future invalid.
            // The catch path then waits only on futures that are still valid.
            std::future<void> next = std::move(futures.front());
            futures.pop_front();
            next.get();
        }
        // Reached only when every operation has succeeded. An exception before this leaves the
        // rollback uncommitted, and the reset() after the catch block restores the installation.
        m_rollback->commit();
        m_rollback.reset();
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing more starts; what runs ends; then everything goes back.
    m_pool->clear();
    // wait() and not get(), so that a second failure cannot replace the first. It has to finish
    // before the reset, because running operations still use m_rollback.
    for (auto& future : futures) future.wait();
    m_rollback.reset();
    std::rethrow_exception(failure);
}

// Chooses the action by which digests are present: source only deletes, destination only creates,
// two equal ones copy, and two different ones patch. The member is dereferenced only for creating
// and patching, the same cases for which apply() has read one.
void Apply_Patch::apply_operation(const Patch_Operation& operation, const std::optional<Archived_File>& member) {
    const fs::path source = m_source_root / operation.file;
    const fs::path destination = m_destination_root / operation.file;
    if (!operation.destination) {
        if (!operation.source) throw Patch_Error("invalid record in summary.json");
        delete_file(destination);
        return;
    }
    if (!operation.source) {
        create_file(member->data, *operation.destination, destination, operation.mode);
        return;
    }
    if (*operation.source == *operation.destination) {
        copy_file_over(source, destination, operation.mode);
        return;
    }
    // The digest is computed from the very buffer that is patched, so a change to the file after
    // this read cannot slip between check and use.
    const auto [content, digest] = read_source_file(source);
    if (digest == *operation.source) {
        patch_file(content, member->data, *operation.destination, destination, operation.mode);
    } else if (digest == *operation.destination) {
        // Already updated by an earlier attempt: in place there is nothing to do.
        if (fs::absolute(m_source_root) != fs::absolute(m_destination_root)) {
            create_file(content, *operation.destination, destination, operation.mode);
        }
    } else {
        throw Patch_Error("source verification of " + operation.file + " failed!");
    }
}

void Apply_Patch::make_parents(const fs::path& path) {
    // Operations running at once may need the same missing folder. The lock keeps two of them from
    // both finding it missing, noting it and creating it.
    std::lock_guard lock(m_directories_mutex);
    std::vector<fs::path> missing;
    const fs::path root = fs::absolute(m_destination_root);
    // Walks upwards and stops at the destination root, which is not created here, or at the top of
    // the file system. With only /d existing as root and /d/a/b/f as path, `missing` becomes
    // /d/a/b, /d/a.
    for (fs::path folder = fs::absolute(path).parent_path(); folder != root && folder.has_relative_path();
         folder = folder.parent_path()) {
        std::error_code error;
        // symlink_status() does not follow links, so a link whose target is gone still counts as
        // existing.
        if (fs::exists(fs::symlink_status(folder, error))) break;
        missing.push_back(folder);
    }
    // Goes through the list backwards, because an outer folder has to exist before the one inside
    // it.
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        m_rollback->remember(*folder);
        std::error_code error;
        fs::create_directory(*folder, error);
        if (error) {
            throw Missing_Permissions_Error("unable to create " + folder->string() + ": " + error.message());
        }
    }
}

void Apply_Patch::create_file(const std::vector<uint8_t>& content, const std::vector<uint8_t>& digest,
                              const fs::path& destination, int32_t mode) {
    // Nothing is written that is not exactly the file the patch promises.
    if (buffer_digest(content) != digest) throw Patch_Error("failed to apply patch");
    make_parents(destination);
    // Noted before the write, while the destination is still in its earlier state.
    m_rollback->remember(destination);
    std::error_code error;
    write_file(destination, content.data(), content.size(), error);
    if (error) throw Missing_Permissions_Error("unable to create " + destination.string() + ": " + error.message());
    // The mask keeps the permission, set-id and sticky bits and drops the file type: 0100755
    // becomes 0755.
    apply_owner_and_mode(m_owner, destination, static_cast<uint32_t>(mode) & 07777);
}

void Apply_Patch::copy_file_over(const fs::path& source, const fs::path& destination, int32_t mode) {
    std::error_code status_error;
    const fs::file_status status = fs::status(source, status_error);
    // A source that cannot be examined is reported as a permission problem, unlike one that is
    // missing. A missing file may show as an error code or just as a status, and both forms lead
    // to the Patch_Error below.
    if (status_error && status_error != std::errc::no_such_file_or_directory) {
        throw Missing_Permissions_Error("unable to access " + source.string() + ": " + status_error.message());
    }
    if (status_error || !fs::exists(status)) throw Patch_Error("unable to patch, " + source.string() + " is missing!");
    // Copying a file onto itself is avoided by comparing absolute paths, since the two roots may
    // be given in different forms.
    if (fs::absolute(source) != fs::absolute(destination)) {
        make_parents(destination);
        m_rollback->remember(destination);
        std::error_code error;
        updater::copy_file(source, destination, error);
        if (error) {
            throw Missing_Permissions_Error("unable to copy " + source.string() + " to " + destination.string() + ": " +
                                            error.message());
        }
    } else {
        // In place only the bits change; they go back too when the update fails.
        std::error_code error;
        const auto current = static_cast<uint32_t>(fs::status(destination, error).permissions()) & 07777;
        // With 0644 on disk and 0755 in the patch, the old mode is noted; with equal modes there
        // is nothing to put back.
        if (!error && current != (static_cast<uint32_t>(mode) & 07777)) m_rollback->remember_mode(destination);
    }
    apply_owner_and_mode(m_owner, destination, static_cast<uint32_t>(mode) & 07777);
}

void Apply_Patch::patch_file(const std::vector<uint8_t>& source, const std::vector<uint8_t>& diff,
                             const std::vector<uint8_t>& digest, const fs::path& destination, int32_t mode) {
    // The result is built and its digest checked in memory before the destination is touched. This
    // also lets source and destination be the same file.
    const auto patched = binary_patch::apply(source.data(), source.size(), diff.data(), diff.size());
    if (!patched || buffer_digest(*patched) != digest) throw Patch_Error("failed to apply patch");
    make_parents(destination);
    m_rollback->remember(destination);
    std::error_code error;
    write_file(destination, patched->data(), patched->size(), error);
    if (error) throw Missing_Permissions_Error("unable to create " + destination.string() + ": " + error.message());
    apply_owner_and_mode(m_owner, destination, static_cast<uint32_t>(mode) & 07777);
}

void Apply_Patch::delete_file(const fs::path& destination) {
    logger()->debug("Apply Delete: {}", destination.string());
    // There is no removal call of its own here; the deletion rests on what remember() does with
    // the path.
    m_rollback->remember(destination);
}

std::pair<std::vector<uint8_t>, std::vector<uint8_t>> read_source_file(const fs::path& path) {
    // Opened at the end, so that tellg() gives the size.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw Patch_Error("failed opening " + path.string() + "!");
    const std::streamoff size = in.tellg();
    if (size < 0) throw Patch_Error("failed reading " + path.string());
    in.seekg(0);
    std::vector<uint8_t> content(static_cast<size_t>(size));
    // An empty file skips the read and gets the digest of empty content.
    if (size > 0 && (!in.read(reinterpret_cast<char*>(content.data()), size) || in.gcount() != size)) {
        throw Patch_Error("failed reading " + path.string());
    }
    std::vector<uint8_t> digest = buffer_digest(content);
    return {std::move(content), std::move(digest)};
}

std::optional<Patch_Header> read_patch_info(std::ifstream& input) {
    try {
        // With empty roots the constructor checks the header alone and captures no owner.
        Apply_Patch patch(input, {}, {}, Installed_Build{});
        return patch.header();
    } catch (const Archive_Error& e) {
        logger()->error("{}", e.what());
        return std::nullopt;
    }
}

std::optional<Patch_Build> patch_build_of(const fs::path& patch) {
    try {
        std::ifstream input(patch, std::ios::binary);
        // The header is checked (and the stream left at the payload) before anything of the payload is read.
        Apply_Patch checked(input, {}, {}, Installed_Build{});
        Archive_Reader reader(input);
        // The summary is read only to get past it, because the build record follows it in the
        // archive.
        if (!read_summary(reader)) return std::nullopt;
        return read_patch_build(reader);
    } catch (const std::exception& e) {
        logger()->warn("the build of {} cannot be read: {}", patch.string(), e.what());
        return std::nullopt;
    }
}

std::optional<std::string> patch_refusal_text(const std::exception& failure) {
    const std::string what = failure.what();
    if (dynamic_cast<const Archive_Error*>(&failure)) return "the update cannot be unpacked: " + what;
    // The header's refusals (its size, magic, signature or key chain) all mean one thing to the person.
    if (what == "invalid patch file" || what == "invalid certificate") {
        return "the update is not signed by the update service (" + what + ")";
    }
    return std::nullopt;
}

std::string patch_misfit(std::ifstream& input, const fs::path& installation_root, const Installed_Build& installed) {
    try {
        // The destination root stays empty because verify() reads only the source root.
        Apply_Patch patch(input, installation_root, {}, installed);
        if (patch.verify()) return {};
        return patch.misfit().empty() ? std::string("the update does not fit this installation") : patch.misfit();
    } catch (const std::exception& e) {
        logger()->error("the patch does not fit {}: {}", installation_root.string(), e.what());
        return patch_refusal_text(e).value_or(std::string("the update cannot be checked: ") + e.what());
    }
}

void apply_patch_file(std::ifstream& input, const fs::path& source_root, const fs::path& destination_root,
                      const Installed_Build& installed) {
    // A refused header throws here, before apply() has created a rollback.
    Apply_Patch patch(input, source_root, destination_root, installed);
    patch.apply();
}

}  // namespace com::velmora::updater
