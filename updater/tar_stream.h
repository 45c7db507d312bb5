// A small record-oriented tar reader and writer (ustar headers of 512-byte records) driven by four callbacks
// (read, write, seek, close), so that the same code reads a decompressing stream and writes a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace com::velmora::updater {

enum Tar_Result : int {
    kTarSuccess = 0,
    kTarFailure = -1,
    kTarOpenFailed = -2,
    kTarReadFailed = -3,
    kTarWriteFailed = -4,
    kTarSeekFailed = -5,
    kTarBadChecksum = -6,
    kTarNullRecord = -7,
    kTarNotFound = -8,
};

// "success", "failure", "could not open", "could not read", "could not write", "could not seek",
// "bad checksum", "null record", "file not found"; "unknown error" for any other code.
const char* tar_error_text(int code);

inline constexpr uint64_t kTarRecord = 512;

struct Tar_Header {
    uint32_t mode = 0;
    uint32_t owner = 0;
    uint64_t size = 0;
    uint32_t mtime = 0;
    uint32_t type = 0;  // '0' file, '5' directory
    std::string name;   // with the ustar prefix in front when there is one
    std::string linkname;
};

class Tar_Stream {
public:
    struct Callbacks {
        std::function<int(void* data, size_t size)> read;
        std::function<int(const void* data, size_t size)> write;
        std::function<int(uint64_t position)> seek;
        std::function<int()> close;
    };

    explicit Tar_Stream(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}
    // Closes through the close callback (a file-backed stream closes its file once).
    ~Tar_Stream() { close(); }
    Tar_Stream(const Tar_Stream&) = delete;
    Tar_Stream& operator=(const Tar_Stream&) = delete;

    // Reads the header record at the current position and stays there. -7 for a null record (its checksum
    // field starts with a zero byte), -6 for a wrong checksum, a callback's code otherwise.
    int read_header(Tar_Header& header);
    // The next `size` bytes of the current member's data (its header is read first when none is current).
    int read_data(void* data, size_t size);
    // Moves past the current member.
    int skip_entry();
    // Rewinds and walks the members until one is named exactly `name`; -8 at a null record.
    int find_entry(const std::string& name, Tar_Header& header);
    int seek(uint64_t position);
    int rewind();
    int close();

    // Writes one header record and takes its size as the data still to come. A name of more than 99
    // characters goes into prefix and name at a '/' that leaves at most 98 after it and at most 155 before;
    // a name that cannot be split so fails with -4.
    int write_header(const Tar_Header& header);
    // A file member (type '0', mode 0664); -4 for a name of 256 characters or more.
    int write_file_header(const std::string& name, uint64_t size);
    // A directory member (type '5', size 0, mode 0775); -4 for a name of 256 characters or more.
    int write_directory_header(const std::string& name);
    // Member data; the record is padded with zeros once the member's size is reached.
    int write_data(const void* data, size_t size);
    // Two null records.
    int write_end();

    uint64_t remaining() const { return m_remaining; }
    void set_remaining(uint64_t remaining) { m_remaining = remaining; }

private:
    int raw_read(void* data, size_t size);
    int raw_write(const void* data, size_t size);

    Callbacks m_callbacks;
    uint64_t m_position = 0;
    uint64_t m_remaining = 0;
    uint64_t m_last_header = 0;
};

// Parses one 512-byte header record (the reading half of Tar_Stream::read_header).
int parse_tar_header(const unsigned char* record, Tar_Header& header);
// Builds one 512-byte record (the writing half of Tar_Stream::write_header); -4 for a name it cannot place.
int build_tar_header(const Tar_Header& header, unsigned char* record);

// A stream over a file: mode "r…" reads (its first header is read at once; a failure closes it and returns
// that code), "w…" writes, "a…" appends. -2 when the file does not open.
int open_tar_file(const std::string& path, const std::string& mode, std::unique_ptr<Tar_Stream>& out);

}  // namespace com::velmora::updater
