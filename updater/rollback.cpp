#include "updater/rollback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "updater/errors.h"
#include "updater/file_operations.h"
#include "updater/logger.h"

namespace com::velmora::updater {
namespace {

constexpr char kJournalName[] = "journal";
constexpr char kCommittedName[] = "committed";
constexpr char kRollbackModel[] = ".rollback-%%%%-%%%%-%%%%-%%%%";

void sync_directory(const fs::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// One journal entry: "B <backup number> <length> <path>\n" for a backup, "C 0 <length> <path>\n" for a path
// that did not exist, "M <permission bits> <length> <path>\n" for bits changed in place.
enum class Entry_Kind : char { backup = 'B', created = 'C', mode = 'M' };

struct Journal_Entry {
    Entry_Kind kind = Entry_Kind::created;
    uint64_t number = 0;   // the backup's number, or the former permission bits
    fs::path path;
};

std::vector<Journal_Entry> read_journal(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Journal_Entry> entries;
    size_t at = 0;
    while (at < text.size()) {
        // A cut last entry (the process ended while writing it) describes no change: it is dropped.
        const size_t first = text.find(' ', at);
        const size_t second = first == std::string::npos ? first : text.find(' ', first + 1);
        const size_t third = second == std::string::npos ? second : text.find(' ', second + 1);
        if (third == std::string::npos || first != at + 1) break;
        Journal_Entry entry;
        if (text[at] != 'B' && text[at] != 'C' && text[at] != 'M') break;
        entry.kind = static_cast<Entry_Kind>(text[at]);
        try {
            entry.number = std::stoull(text.substr(first + 1, second - first - 1));
            const size_t length = std::stoull(text.substr(second + 1, third - second - 1));
            if (third + 1 + length >= text.size() || text[third + 1 + length] != '\n') break;
            entry.path = text.substr(third + 1, length);
            at = third + 1 + length + 1;
        } catch (const std::exception&) {
            break;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Puts one remembered path back: its backup returns over whatever is there now; a path that did not exist
// is removed again; changed permission bits are set back.
void restore_entry(Entry_Kind kind, const fs::path& backup, uint64_t mode, const fs::path& path) {
    std::error_code error;
    if (kind == Entry_Kind::mode) {
        fs::permissions(path, static_cast<fs::perms>(mode & 07777), fs::perm_options::replace, error);
    } else if (kind == Entry_Kind::backup) {
        std::error_code status_error;
        if (!fs::exists(fs::symlink_status(backup, status_error))) return;  // never moved: nothing changed
        // A rename replaces a file, but neither a directory nor a file by a directory: what the update put
        // there goes first.
        if (fs::is_directory(fs::symlink_status(path, status_error)) ||
            fs::is_directory(fs::symlink_status(backup, status_error))) {
            fs::remove_all(path, error);
        }
        if (!error) move_file(backup, path, error);
    } else {
        remove_file(path, error);
    }
    if (error) logger()->error("failed to rollback {}: {}", path.string(), error.message());
}

}  // namespace

struct Rollback::Files {
    std::mutex mutex;
    fs::path directory;
    uint64_t counter = 0;
    std::vector<Journal_Entry> record;
    int journal = -1;

    ~Files() {
        if (journal >= 0) ::close(journal);
        std::error_code error;
        fs::remove_all(directory, error);
        if (error) logger()->error("failed to clean up rollback {}: {}", directory.string(), error.message());
    }

    // Appends and syncs one entry before the change it describes is made, then keeps it.
    void note(Entry_Kind kind, uint64_t number, const fs::path& path) {
        const std::string text = path.string();
        const std::string line = std::string(1, static_cast<char>(kind)) + " " + std::to_string(number) + " " +
                                 std::to_string(text.size()) + " " + text + "\n";
        size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = ::write(journal, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw Missing_Permissions_Error("unable to access " + text + ": " + std::strerror(errno));
            written += static_cast<size_t>(n);
        }
        if (::fdatasync(journal) != 0) {
            throw Missing_Permissions_Error("unable to access " + text + ": " + std::strerror(errno));
        }
    }
    fs::path backup_of(const Journal_Entry& entry) const {
        return entry.kind == Entry_Kind::backup ? directory / std::to_string(entry.number) : fs::path();
    }
};

namespace {

std::shared_ptr<Rollback::Files> make_files(const fs::path& root) {
    auto files = std::make_shared<Rollback::Files>();
    for (;;) {
        const fs::path candidate = root / unique_path(kRollbackModel);
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            files->directory = candidate;
            break;
        }
        if (!error) continue;  // the name was taken: draw another
        throw Missing_Permissions_Error("unable to create " + candidate.string());
    }
    const fs::path journal = files->directory / kJournalName;
    files->journal = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (files->journal < 0) throw Missing_Permissions_Error("unable to create " + journal.string());
    ::fsync(files->journal);
    sync_directory(files->directory);
    sync_directory(root);
    return files;
}

}  // namespace

Rollback::Rollback(const fs::path& destination_root) : m_directory(fs::absolute(destination_root)) {
    m_files = make_files(m_directory);
}

Rollback::~Rollback() {
    std::shared_ptr<Files> files = m_files.exchange(nullptr);
    if (!files) return;
    std::lock_guard lock(files->mutex);
    // Newest first, so that a file comes out of a directory the update made before the directory goes.
    for (auto entry = files->record.rbegin(); entry != files->record.rend(); ++entry) {
        restore_entry(entry->kind, files->backup_of(*entry), entry->number, entry->path);
    }
}

void Rollback::remember(const fs::path& path) {
    std::error_code status_error;
    const fs::file_status status = fs::symlink_status(path, status_error);
    if (status_error && status_error != std::errc::no_such_file_or_directory) {
        throw Missing_Permissions_Error("unable to access " + path.string() + ": " + status_error.message());
    }
    const bool exists = !status_error && status.type() != fs::file_type::not_found;
    std::shared_ptr<Files> files = m_files.load();
    if (!files) return;
    std::lock_guard lock(files->mutex);
    if (exists) {
        const uint64_t number = files->counter + 1;
        const fs::path backup = files->directory / std::to_string(number);
        files->note(Entry_Kind::backup, number, path);
        std::error_code error;
        fs::rename(path, backup, error);
        if (error) throw Missing_Permissions_Error("unable to access " + path.string() + ": " + error.message());
        files->counter = number;
        files->record.push_back(Journal_Entry{Entry_Kind::backup, number, path});
    } else {
        files->note(Entry_Kind::created, 0, path);
        files->record.push_back(Journal_Entry{Entry_Kind::created, 0, path});
    }
}

void Rollback::remember_mode(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error) throw Missing_Permissions_Error("unable to access " + path.string() + ": " + error.message());
    std::shared_ptr<Files> files = m_files.load();
    if (!files) return;
    const auto bits = static_cast<uint64_t>(status.permissions()) & 07777;
    std::lock_guard lock(files->mutex);
    files->note(Entry_Kind::mode, bits, path);
    files->record.push_back(Journal_Entry{Entry_Kind::mode, bits, path});
}

void Rollback::commit() {
    std::shared_ptr<Files> fresh = make_files(m_directory);
    std::shared_ptr<Files> done = m_files.exchange(std::move(fresh));
    if (!done) return;
    // Marked before its removal starts: a start after a cut removal must not play a committed journal back.
    std::error_code error;
    fs::rename(done->directory / kJournalName, done->directory / kCommittedName, error);
    sync_directory(done->directory);
}

namespace {

std::vector<fs::path> backup_directories(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        if (it->path().filename().string().rfind(kRollbackPrefix, 0) == 0 && it->is_directory(kind_error)) {
            found.push_back(it->path());
        }
    }
    return found;
}

}  // namespace

size_t recover_interrupted_updates(const fs::path& root) {
    size_t played = 0;
    for (const fs::path& directory : backup_directories(root)) {
        const fs::path journal = directory / kJournalName;
        if (fs::exists(journal)) {
            logger()->warn("restoring the installation from {}", directory.string());
            const std::vector<Journal_Entry> entries = read_journal(journal);
            for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
                const fs::path backup =
                    entry->kind == Entry_Kind::backup ? directory / std::to_string(entry->number) : fs::path();
                restore_entry(entry->kind, backup, entry->number, entry->path);
            }
            ++played;
        }
        std::error_code removal;
        fs::remove_all(directory, removal);
        if (removal) logger()->error("failed to clean up rollback {}: {}", directory.string(), removal.message());
    }
    return played;
}

bool has_interrupted_update(const fs::path& root) { return !backup_directories(root).empty(); }

}  // namespace com::velmora::updater
