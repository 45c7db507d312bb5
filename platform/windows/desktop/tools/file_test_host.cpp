// Scenarios of the background file reader and the file helpers run under Wine by the Linux tree's tests. Results are tab-separated
// lines on standard output; the reader's log entries go to standard error. Reads that must stay in flight are
// made on a named pipe this host serves itself: a pipe read completes only when the host writes.
#include <winsock2.h>  // before windows.h, for the I/O library
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"
#include "velmora_common_lib/src/asyncfile/asyncfile.h"
#include "velmora_common_lib/src/customfilehelpers.h"
#include "host_output.h"
#include "windows/test_host_start.h"

using namespace com::velmora::audio;
using namespace std::chrono_literals;

namespace {

const auto kLimit = 60s;

void Line(const std::string& text)
{
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

// Waits (bounded) until `done` holds; false when the bound passed.
bool Await(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(5);
    }
    return true;
}

// The system's SHA-256 of the bytes added.
class Sha256 {
public:
    Sha256()
    {
        if (BCryptOpenAlgorithmProvider(&m_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
            BCryptCreateHash(m_algorithm, &m_hash, nullptr, 0, nullptr, 0, 0) != 0)
            m_hash = nullptr;
    }
    ~Sha256()
    {
        if (m_hash) BCryptDestroyHash(m_hash);
        if (m_algorithm) BCryptCloseAlgorithmProvider(m_algorithm, 0);
    }
    bool ready() const { return m_hash != nullptr; }
    void add(const void* data, size_t size)
    {
        BCryptHashData(m_hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    }
    std::string hex()
    {
        uint8_t digest[32];
        BCryptFinishHash(m_hash, digest, sizeof digest, 0);
        return Hex(digest, sizeof digest);
    }

private:
    BCRYPT_ALG_HANDLE m_algorithm = nullptr;
    BCRYPT_HASH_HANDLE m_hash = nullptr;
};

// The whole file read in 1 MiB pieces, each next read started from inside the previous one's handler, hashed
// with the system's SHA-256. First a read at the end, which succeeds with nothing.
int Hash(const std::string& path)
{
    auto file = std::make_unique<AsyncFile>(path);
    if (!file->isOpen()) return 3;
    Line("size\t" + std::to_string(file->fileSize()));
    const DWORD main_thread = GetCurrentThreadId();

    std::mutex lock;
    std::condition_variable changed;
    bool eof_done = false;
    std::string eof;
    auto probe = std::make_shared<AsyncBuffer<16>>();
    AsyncFile::IO_Result started = file->read(file->fileSize(), 16, probe,
                                              [&](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>&) {
                                                  std::lock_guard<std::mutex> guard(lock);
                                                  eof = std::to_string(ok) + "\t" + std::to_string(bytes);
                                                  eof_done = true;
                                                  changed.notify_all();
                                              });
    {
        std::unique_lock<std::mutex> guard(lock);
        if (started != AsyncFile::IO_OK || !changed.wait_for(guard, kLimit, [&] { return eof_done; })) return 4;
    }
    Line("eof\t" + eof);

    Sha256 hash;
    if (!hash.ready()) return 5;

    const int32_t piece = 1 << 20;
    uint64_t offset = 0;
    bool finished = false, failed = false, on_main = false;
    std::function<void(bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&)> next;
    next = [&](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& dest) {
        if (GetCurrentThreadId() == main_thread) on_main = true;
        std::lock_guard<std::mutex> guard(lock);
        if (!ok) failed = true;
        if (ok && bytes > 0) {
            hash.add(dest->data(), bytes);
            offset += bytes;
            // Accepted from inside the handler: the read that ran is no longer outstanding.
            if (file->read(offset, piece, dest, next) != AsyncFile::IO_OK) failed = true;
            else return;
        }
        finished = true;
        changed.notify_all();
    };
    if (file->read(0, piece, std::make_shared<AsyncBufferAlloc>(piece), next) != AsyncFile::IO_OK) return 6;
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, kLimit * 4, [&] { return finished; })) return 7;
    }
    Line("read\t" + std::to_string(offset) + "\t" + std::to_string(failed) + "\t" + std::to_string(on_main));
    Line("sha256\t" + hash.hex());
    return 0;
}

int Missing(const std::string& path)
{
    AsyncFile file(path);
    Line("open\t" + std::to_string(file.isOpen()));
    return 0;
}

// A pipe this host serves, with the reader as its client.
struct Pipe {
    HANDLE server = INVALID_HANDLE_VALUE;
    std::string name;
    Pipe()
    {
        name = "\\\\.\\pipe\\velmora-asyncfile-" + std::to_string(GetCurrentProcessId());
        server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                  nullptr);
    }
    ~Pipe() { CloseHandle(server); }
    bool write(const std::string& text)
    {
        DWORD written = 0;
        return WriteFile(server, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
               written == text.size();
    }
    // The error of a write once the reader's end is gone (0 while it is still there).
    DWORD write_error()
    {
        return write("x") ? 0 : GetLastError();
    }
};

struct Calls {
    std::mutex lock;
    std::string seen;   // "<label>:<ok>:<bytes>:<data>;" per handler call
    int count = 0;
    AsyncFile::Completion handler(const std::string& label, std::function<void()> then = {})
    {
        return [this, label, then](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& dest) {
            {
                std::lock_guard<std::mutex> guard(lock);
                seen += label + ":" + std::to_string(ok) + ":" + std::to_string(bytes) + ":" +
                        std::string(reinterpret_cast<const char*>(dest->data()), bytes) + ";";
                ++count;
            }
            if (then) then();
        };
    }
    int calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return count;
    }
};

// A second read while one is in flight is refused and never answered; a read started from inside a handler
// is accepted; a close from another thread with a read in flight returns at once, that read's handler never
// runs, its buffer is released and the reader's end of the pipe is closed.
int PipeReads()
{
    Pipe pipe;
    auto file = std::make_unique<AsyncFile>(pipe.name);
    if (!file->isOpen()) return 3;
    Calls calls;
    std::shared_ptr<IAsyncBuffer> chained_buffer = std::make_shared<AsyncBuffer<4>>();
    std::atomic<int> chained{-1};
    const AsyncFile::IO_Result first = file->read(0, 4, std::make_shared<AsyncBuffer<4>>(), calls.handler("first", [&] {
        chained = file->read(0, 4, chained_buffer, calls.handler("chained"));
    }));
    const AsyncFile::IO_Result second = file->read(0, 4, std::make_shared<AsyncBuffer<4>>(), calls.handler("second"));
    Line("started\t" + std::to_string(first) + "\t" + std::to_string(second));
    if (!pipe.write("abcd") || !Await([&] { return chained != -1; })) return 4;
    if (!pipe.write("efgh") || !Await([&] { return calls.calls() >= 2; })) return 5;
    Line("chained\t" + std::to_string(chained.load()));

    auto last = std::make_shared<AsyncBuffer<4>>();
    std::weak_ptr<IAsyncBuffer> watch = last;
    if (file->read(0, 4, std::move(last), calls.handler("cancelled")) != AsyncFile::IO_OK) return 6;
    std::thread closer([&] { file.reset(); });
    closer.join();
    const bool released = Await([&] { return watch.expired(); });
    Line("closed\t" + std::to_string(released) + "\t" + std::to_string(pipe.write_error()));
    Line("calls\t" + calls.seen);
    return 0;
}

// A close from inside a handler takes effect when the handler returns: the read the handler started before
// it is cancelled, never answered, and its buffer released.
int CloseInHandler()
{
    Pipe pipe;
    auto file = std::make_unique<AsyncFile>(pipe.name);
    if (!file->isOpen()) return 3;
    Calls calls;
    auto inner = std::make_shared<AsyncBuffer<4>>();
    std::weak_ptr<IAsyncBuffer> watch = inner;
    std::atomic<int> inner_started{-1};
    std::atomic<bool> file_gone{false};
    const AsyncFile::IO_Result first = file->read(0, 4, std::make_shared<AsyncBuffer<4>>(), calls.handler("first", [&] {
        inner_started = file->read(0, 4, std::move(inner), calls.handler("inner"));
        file.reset();
        file_gone = true;
    }));
    if (first != AsyncFile::IO_OK || !pipe.write("abcd") || !Await([&] { return file_gone.load(); })) return 4;
    const bool released = Await([&] { return watch.expired(); });
    Line("inner\t" + std::to_string(inner_started.load()) + "\t" + std::to_string(released) + "\t" +
         std::to_string(pipe.write_error()));
    Line("calls\t" + calls.seen);
    return 0;
}

// The folder creation, the folder and file tests and the sizes on the paths below `dir`, which holds a file
// "plain.txt" of 10 bytes. One line "<label>\t<results>" per call.
int Helpers(const std::string& dir)
{
    namespace files = com::velmora::CustomFileHelpers;
    const auto report = [](const std::string& label, const std::string& path) {
        int error = -1;
        const uint64_t size = files::getFileSize(path, error);
        Line(label + "\t" + std::to_string(files::isDirectory(path)) + "\t" + std::to_string(files::isFile(path)) +
             "\t" + std::to_string(size) + "\t" + std::to_string(error));
    };
    const std::string fresh = dir + "\\new";
    const int created = files::createDirectory(fresh);
    const int again = files::createDirectory(fresh);
    Line("create\t" + std::to_string(created) + "\t" + std::to_string(again));
    report("folder", fresh);
    Line("create_orphan\t" + std::to_string(files::createDirectory(dir + "\\missing\\child")));
    const std::string plain = dir + "\\plain.txt";
    Line("create_over_file\t" + std::to_string(files::createDirectory(plain)));
    report("file", plain);
    report("missing", dir + "\\missing.txt");
    const std::string invalid = dir + "\\\xff";
    Line("create_invalid\t" + std::to_string(files::createDirectory(invalid)));
    report("invalid", invalid);

    // Held open by another program that lets nobody read it.
    std::wstring wide(plain.begin(), plain.end());
    HANDLE held = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 3;
    report("held", plain);
    CloseHandle(held);
    report("released", plain);
    return 0;
}


// ---- The file transfer engine's file layer --------------------------------------------------------------------

namespace layer = com::velmora::asyncfile;

// The layer with an owner context run by a thread of its own, as the file transfer manager runs it.
struct Layer {
    boost::asio::io_context owner;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{owner.get_executor()};
    layer::File_System files{owner};
    std::atomic<DWORD> owner_thread{0};
    std::thread runner{[this] {
        owner_thread = GetCurrentThreadId();
        owner.run();
    }};
    Layer() { files.start(); }
    ~Layer()
    {
        files.stop();
        guard.reset();
        runner.join();
    }
};

// One callback's (error, count), waited for with a bound; `thread` is where it ran.
struct Answer {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::error_code ec;
    uint64_t count = 0;
    DWORD thread = 0;
    layer::Count_Callback callback()
    {
        return [this](const std::error_code& e, uint64_t n) {
            std::lock_guard<std::mutex> guard(lock);
            ec = e;
            count = n;
            thread = GetCurrentThreadId();
            done = true;
            changed.notify_all();
        };
    }
    bool wait()
    {
        std::unique_lock<std::mutex> guard(lock);
        const bool answered = changed.wait_for(guard, kLimit, [&] { return done; });
        done = false;
        return answered;
    }
    // "<error value>\t<count>\t<equivalent to the condition>"
    std::string text(layer::Errc condition) const
    {
        return std::to_string(ec.value()) + "\t" + std::to_string(count) + "\t" +
               std::to_string(ec == layer::make_error_condition(condition));
    }
};

std::string OpenResult(layer::File& file, const std::string& path, int access, int create, layer::Errc condition)
{
    Answer answer;
    file.open_and_get_size(path, static_cast<layer::Open_Mode>(access), static_cast<layer::Create_Mode>(create),
                           answer.callback());
    return answer.wait() ? answer.text(condition) : "unanswered";
}

// Copies `source` to `target` (created or truncated) in 1 MiB pieces through the layer, each piece written
// until all of it is down, and hashes what was read; then a read at the end.
int LayerCopy(const std::string& source, const std::string& target)
{
    Layer l;
    layer::File in(l.files), out(l.files);
    Line("open_source\t" + OpenResult(in, source, 0, 0, layer::Errc::file_not_found));
    Line("open_target\t" + OpenResult(out, target, 1, 2, layer::Errc::file_not_found));
    Sha256 hash;
    if (!in.is_open() || !out.is_open() || !hash.ready()) return 3;
    std::vector<uint8_t> piece(1 << 20);
    uint64_t offset = 0, failures = 0, elsewhere = 0;
    for (;;) {
        Answer read;
        in.read(piece.data(), static_cast<int64_t>(offset), piece.size(), read.callback());
        if (!read.wait()) return 4;
        if (read.thread != l.owner_thread) ++elsewhere;
        if (read.ec) ++failures;
        if (read.ec || read.count == 0) break;
        hash.add(piece.data(), read.count);
        for (uint64_t done = 0; done < read.count;) {
            Answer written;
            out.write(piece.data() + done, static_cast<int64_t>(offset + done), read.count - done, written.callback());
            if (!written.wait()) return 5;
            if (written.thread != l.owner_thread) ++elsewhere;
            if (written.ec || written.count == 0) return 6;
            done += written.count;
        }
        offset += read.count;
    }
    Line("copied\t" + std::to_string(offset) + "\t" + std::to_string(failures) + "\t" + std::to_string(elsewhere));
    Line("sha256\t" + hash.hex());
    Answer end;
    in.read(piece.data(), static_cast<int64_t>(offset), 16, end.callback());
    if (!end.wait()) return 7;
    Line("eof\t" + end.text(layer::Errc::file_not_found));
    in.close_now();
    out.close_now();
    return 0;
}

// The layer's answers to the cases a transfer meets besides copying; `dir` holds "existing.bin" of 10 bytes.
int LayerEdges(const std::string& dir)
{
    Layer l;
    const std::string existing = dir + "\\existing.bin";
    {
        layer::File file(l.files);
        Line("missing\t" + OpenResult(file, dir + "\\missing.bin", 0, 0, layer::Errc::file_not_found));
        Line("exists\t" + OpenResult(file, existing, 1, 3, layer::Errc::file_already_exists));
        Line("bad_mode\t" + OpenResult(file, existing, 0, 7, layer::Errc::file_not_found));
        Line("not_utf8\t" + OpenResult(file, dir + "\\\xff", 0, 0, layer::Errc::file_not_found));
        Line("not_open\t" + std::to_string(file.is_open()));
        uint8_t byte = 0;
        Answer unopened;
        file.read(&byte, 0, 1, unopened.callback());
        Line("read_unopened\t" + (unopened.wait() ? unopened.text(layer::Errc::file_not_found) : "unanswered"));
    }
    {
        // Another program writes the file and shares it for reading and writing: the reader still opens it.
        std::wstring wide(existing.begin(), existing.end());
        HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        if (writer == INVALID_HANDLE_VALUE) return 3;
        layer::File file(l.files);
        Line("shared\t" + OpenResult(file, existing, 0, 0, layer::Errc::file_not_found));
        CloseHandle(writer);
        uint8_t bytes[16] = {};
        Answer zero, past;
        file.read(bytes, 0, 0, zero.callback());
        Line("zero\t" + (zero.wait() ? zero.text(layer::Errc::file_not_found) : "unanswered"));
        file.read(bytes, 100, sizeof bytes, past.callback());
        Line("past_end\t" + (past.wait() ? past.text(layer::Errc::file_not_found) : "unanswered"));
        const std::error_code closed = file.close_now();
        Line("close\t" + std::to_string(closed.value()) + "\t" + std::to_string(file.is_open()));
    }
    {
        // A read that stays in flight (a pipe this host serves) answered by the close.
        Pipe pipe;
        layer::File file(l.files);
        OpenResult(file, pipe.name, 0, 0, layer::Errc::file_not_found);
        if (!file.is_open()) return 4;
        uint8_t bytes[4] = {};
        Answer pending;
        file.read(bytes, 0, sizeof bytes, pending.callback());
        Sleep(200);
        file.close_now();
        Line("cancelled\t" + (pending.wait() ? pending.text(layer::Errc::file_canceled) : "unanswered"));
    }
    const std::error_code removed = l.files.remove_now(existing);
    const std::error_code again = l.files.remove_now(existing);
    Line("remove\t" + std::to_string(removed.value()) + "\t" + std::to_string(again.value()) + "\t" +
         std::to_string(again == layer::make_error_condition(layer::Errc::file_not_found)));
    return 0;
}
// What a queued folder operation answered, 60 s at most: "<error value>", with "\t<result>" where it has one.
template <class Start>
std::string Await(Start start)
{
    std::promise<std::string> answer;
    auto result = answer.get_future();
    start(answer);
    return result.wait_for(kLimit) == std::future_status::ready ? result.get() : "unanswered";
}

std::string ErrorOf(layer::File_System& files, void (layer::File_System::*op)(const std::string&, layer::Error_Callback),
                    const std::string& path)
{
    return Await([&](std::promise<std::string>& answer) {
        (files.*op)(path, [&answer](const std::error_code& ec) { answer.set_value(std::to_string(ec.value())); });
    });
}

std::string ExistsOf(layer::File_System& files, const std::string& path)
{
    return Await([&](std::promise<std::string>& answer) {
        files.folder_exists(path, [&answer](const std::error_code& ec, bool is_folder) {
            answer.set_value(std::to_string(ec.value()) + "\t" + std::to_string(is_folder));
        });
    });
}

// The folder operations in `dir`, which holds "a.txt" (10 bytes), "c.txt" and the folder "sub"; each listing
// entry is "<name> <size> <is file> <modification time>".
int LayerFolders(const std::string& dir)
{
    Layer l;
    layer::File_System& files = l.files;
    Line("exists_folder\t" + ExistsOf(files, dir + "\\sub"));
    Line("exists_file\t" + ExistsOf(files, dir + "\\a.txt"));
    Line("exists_missing\t" + ExistsOf(files, dir + "\\missing"));
    Line("exists_below_file\t" + ExistsOf(files, dir + "\\a.txt\\below"));
    Line("exists_not_utf8\t" + ExistsOf(files, dir + "\\\xff"));
    Line("create\t" + ErrorOf(files, &layer::File_System::create_folder, dir + "\\new"));
    Line("create_again\t" + ErrorOf(files, &layer::File_System::create_folder, dir + "\\new"));
    Line("create_over_file\t" + ErrorOf(files, &layer::File_System::create_folder, dir + "\\a.txt"));
    Line("create_orphan\t" + ErrorOf(files, &layer::File_System::create_folder, dir + "\\x\\y"));
    const auto rename = [&](const std::string& from, const std::string& to) {
        return Await([&](std::promise<std::string>& answer) {
            files.rename(dir + "\\" + from, dir + "\\" + to,
                         [&answer](const std::error_code& ec) { answer.set_value(std::to_string(ec.value())); });
        });
    };
    Line("rename\t" + rename("a.txt", "b.txt"));
    Line("rename_over_file\t" + rename("b.txt", "c.txt"));
    Line("rename_missing\t" + rename("missing", "d.txt"));
    Line("remove_folder\t" + ErrorOf(files, &layer::File_System::remove, dir + "\\sub"));
    const auto list = [&](const std::string& path) {
        return Await([&](std::promise<std::string>& answer) {
            files.list_folder(path, [&answer](const std::error_code& ec, layer::Folder_Listing listing) {
                std::string text = std::to_string(ec.value());
                for (const auto& item : *listing)
                    text += "\t" + item.name + " " + std::to_string(item.size) + " " + std::to_string(item.is_file) +
                            " " + std::to_string(item.modification_time);
                answer.set_value(text);
            });
        });
    };
    Line("list\t" + list(dir));
    Line("list_file\t" + list(dir + "\\c.txt"));
    Line("list_missing\t" + list(dir + "\\missing"));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    velmora_test::say_host_started();
    const std::string scenario = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    if (scenario == "hash") return Hash(arg);
    if (scenario == "missing") return Missing(arg);
    if (scenario == "pipe") return PipeReads();
    if (scenario == "close_in_handler") return CloseInHandler();
    if (scenario == "helpers") return Helpers(arg);
    if (scenario == "layer_copy") return LayerCopy(arg, argc > 3 ? argv[3] : "");
    if (scenario == "layer_edges") return LayerEdges(arg);
    if (scenario == "layer_folders") return LayerFolders(arg);
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
}
