// The client side of one lookup-protocol question: connect over TCP to one lookup server, send the name, read
// the reply until the server closes the connection, and split it into answers at ','.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace com::velmora::vldns {

// The TCP port of the lookup servers.
constexpr uint16_t kLookupProtocolPort = 41144;

class IVLDNSProtocol {
public:
    virtual ~IVLDNSProtocol() = default;
    // Starts one question to `server`; `done` is posted once when it has ended (answered, failed or past the
    // deadline). Throws std::invalid_argument when the name does not fit the request buffer.
    virtual void query(const boost::asio::ip::tcp::endpoint& server, std::chrono::steady_clock::time_point deadline,
                       const std::string& name, std::function<void()> done) = 0;
    // The answers of the finished question; empty when it failed. Read from inside `done`.
    virtual std::vector<std::string> get_results() = 0;
};

// Makes a new protocol object, one per lookup server asked, on the given I/O context.
using Protocol_Factory = std::function<std::shared_ptr<IVLDNSProtocol>(boost::asio::io_context&)>;

class VLDNSProtocol final : public IVLDNSProtocol, public std::enable_shared_from_this<VLDNSProtocol> {
public:
    static constexpr size_t kBufferSize = 2048;
    // Request: the name's bytes and this terminator.
    static constexpr char kTerminator[5] = {'\n', '\r', '\r', '\r', '\n'};

    // Must be held by std::shared_ptr before query is called.
    explicit VLDNSProtocol(boost::asio::io_context& io);
    ~VLDNSProtocol() override;

    // The request (name + terminator) must fit the 2048-byte buffer: a name of 2044 bytes or more throws
    // std::invalid_argument("vldns query exceeds buffer size") and starts nothing. A reply counts only when the
    // server closes the connection before the deadline and before 2048 bytes have arrived.
    void query(const boost::asio::ip::tcp::endpoint& server, std::chrono::steady_clock::time_point deadline,
               const std::string& name, std::function<void()> done) override;
    // The received bytes cut at every ',' with empty pieces left out; nothing else is trimmed.
    std::vector<std::string> get_results() override;

    // The default protocol factory.
    static Protocol_Factory factory();

private:
    void on_connect(const boost::system::error_code& ec);
    void on_write(const boost::system::error_code& ec);
    void on_read(const boost::system::error_code& ec, size_t bytes);
    void read_more();
    void finish(const boost::system::error_code& ec);
    void on_timer();
    void post_done();

    boost::asio::io_context::strand m_strand;
    boost::asio::steady_timer m_timer;
    boost::asio::ip::tcp::socket m_socket;
    std::function<void()> m_done;
    size_t m_pending = 0;
    size_t m_received = 0;
    size_t m_request_length = 0;
    std::array<char, kBufferSize> m_buffer{};
};

}  // namespace com::velmora::vldns
