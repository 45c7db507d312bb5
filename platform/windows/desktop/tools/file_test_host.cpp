// Scenarios of the background file reader and the file helpers run under Wine by the Linux tree's tests. Results are tab-separated
// lines on standard output; the reader's log entries go to standard error. Reads that must stay in flight are
// made on a named pipe this host serves itself: a pipe read completes only when the host writes.
#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "velm_audio/velm_audio/private/asio/asyncfile_unix.h"
#include "velmora_common_lib/src/customfilehelpers.h"
#include "host_output.h"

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

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
        BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0)
        return 5;

    const int32_t piece = 1 << 20;
    uint64_t offset = 0;
    bool finished = false, failed = false, on_main = false;
    std::function<void(bool, uint32_t, const std::shared_ptr<IAsyncBuffer>&)> next;
    next = [&](bool ok, uint32_t bytes, const std::shared_ptr<IAsyncBuffer>& dest) {
        if (GetCurrentThreadId() == main_thread) on_main = true;
        std::lock_guard<std::mutex> guard(lock);
        if (!ok) failed = true;
        if (ok && bytes > 0) {
            BCryptHashData(hash, dest->data(), bytes, 0);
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
    uint8_t digest[32];
    BCryptFinishHash(hash, digest, sizeof digest, 0);
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    Line("read\t" + std::to_string(offset) + "\t" + std::to_string(failed) + "\t" + std::to_string(on_main));
    Line("sha256\t" + Hex(digest, sizeof digest));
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

}  // namespace

int main(int argc, char** argv)
{
    const std::string scenario = argc > 1 ? argv[1] : "";
    const std::string arg = argc > 2 ? argv[2] : "";
    if (scenario == "hash") return Hash(arg);
    if (scenario == "missing") return Missing(arg);
    if (scenario == "pipe") return PipeReads();
    if (scenario == "close_in_handler") return CloseInHandler();
    if (scenario == "helpers") return Helpers(arg);
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
}
