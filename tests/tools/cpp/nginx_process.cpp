/*
 * Writes an nginx configuration and the served bodies into a private folder, forks nginx on them
 * and holds the child's pid until the destructor stops it. The constructor hands start() to a
 * port-choosing helper, which calls it with a port and gets back success or a message. The access
 * log is the only channel back from the server: nginx appends one request URI per line, and the
 * counting methods read that file again on each call. The port, and so url(), is meaningful only
 * once start() has succeeded.
 */
#include "nginx_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_bytes.h"
#include "https_service_process.h"
#include "tool_server_process.h"

namespace velmora_test {
namespace {

// Probes with a bare TCP connect to loopback and closes at once. No TLS handshake or request
// follows, so probing adds no line to the access log that fetches() counts.
bool accepts(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return connected;
}

// A header value as an nginx string: quoted, with quotes and backslashes escaped.
std::string quoted(const std::string& value)
{
    // For example, the value say "hi" becomes "say \"hi\"", which keeps an inner quote from ending
    // the string early in the configuration.
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

Nginx_Process::Nginx_Process(const std::vector<Nginx_File>& files)
{
    start_on_free_port("nginx", false,
                       [&](uint16_t port, std::string& message) { return start(files, port, message); });
}

Nginx_Process::~Nginx_Process()
{
    stop_child(m_pid);
}

std::string Nginx_Process::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

size_t Nginx_Process::fetches(const std::string& path) const
{
    // The log format is the request URI alone, so a whole line is compared. The URI includes any
    // query string: a request for /list?a=1 does not count for /list.
    std::istringstream log(read_file(m_dir.path() / "access.log"));
    size_t count = 0;
    std::string line;
    while (std::getline(log, line))
        count += line == path;
    return count;
}

size_t Nginx_Process::wait_fetches(const std::string& path, size_t count, int wait_seconds) const
{
    // The log is read once before the deadline matters, so a wait of 0 seconds still gives the
    // present count. The result may be below count after a timeout, or above it, so callers check
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
    size_t seen = fetches(path);
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = fetches(path);
    }
    return seen;
}

bool Nginx_Process::start(const std::vector<Nginx_File>& files, uint16_t port, std::string& message)
{
    const auto& dir = m_dir.path();
    std::filesystem::create_directories(dir / "root");
    std::filesystem::create_directories(dir / "temp");
    std::ostringstream conf;
    // One process, in the foreground, as the present user; every path inside the private folder.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << (dir / "nginx.pid").string() << ";\n"
         << "error_log " << (dir / "error.log").string() << " warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format paths '$request_uri';\n"
         << "  access_log " << (dir / "access.log").string() << " paths;\n"
         << "  client_body_temp_path " << (dir / "temp").string() << ";\n"
         << "  proxy_temp_path " << (dir / "temp").string() << ";\n"
         << "  fastcgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  uwsgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  scgi_temp_path " << (dir / "temp").string() << ";\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << " ssl;\n"
         << "    ssl_certificate " << test_pki().leaf.cert << ";\n"
         << "    ssl_certificate_key " << test_pki().leaf.key << ";\n"
         << "    root " << (dir / "root").string() << ";\n";
    // Bodies are stored as file0, file1 and so on, and an exact-match location ties each URL path
    // to its file. A path such as /a/b therefore needs no folder under root.
    int index = 0;
    for (const Nginx_File& file : files) {
        const std::string name = "file" + std::to_string(index++);
        std::ofstream(dir / "root" / name, std::ios::binary) << file.body;
        conf << "    location = " << file.path << " {\n      try_files /" << name << " =404;\n";
        for (const auto& [header, value] : file.headers)
            conf << "      add_header " << header << ' ' << quoted(value) << ";\n";
        conf << "    }\n";
    }
    conf << "  }\n}\n";
    // The temporary stream closes at the end of the statement, so the configuration is fully
    // written before nginx is started.
    std::ofstream(dir / "nginx.conf") << conf.str();

    // The -e option names the error log before the configuration is read, so complaints about the
    // configuration itself also reach the file that is reported below.
    const std::vector<std::string> argv = {"nginx", "-e", (dir / "error.log").string(), "-p", dir.string(), "-c",
                                           (dir / "nginx.conf").string()};
    std::vector<char*> args = exec_args(argv);
    m_pid = fork();
    if (m_pid == 0) {
        execv("/usr/sbin/nginx", args.data());
        // Reached only when execv fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied stdio buffers.
        _exit(127);
    }
    if (m_pid < 0) {
        message = "fork failed";
        return false;
    }
    const Child_Start started =
        wait_child_ready(m_pid, [port] { return accepts(port); }, std::chrono::seconds(10), message);
    // An nginx that exited has written its reason to its own log, which tells more than the
    // message of the wait.
    if (started == Child_Start::exited)
        message = read_file(dir / "error.log");
    if (started != Child_Start::ready)
        return false;
    m_port = port;
    return true;
}

}  // namespace velmora_test
