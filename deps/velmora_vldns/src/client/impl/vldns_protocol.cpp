/*
 * Runs one TCP question as two chains: a deadline timer, and a socket chain of connect, write and
 * repeated reads. Their handlers go through one strand, so the shared buffer and counters need no
 * lock. m_pending starts at 2 and each chain takes one off as it ends; whichever brings it to 0
 * posts the caller's callback. One buffer holds first the request and then the reply, and
 * get_results splits whatever finish left counted as received.
 */
#include "velmora_vldns/src/client/impl/vldns_protocol.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "velmora_common_lib/src/strings/split_join.h"

namespace com::velmora::vldns {

VLDNSProtocol::VLDNSProtocol(boost::asio::io_context& io) : m_strand(io), m_timer(io), m_socket(io) {}

VLDNSProtocol::~VLDNSProtocol()
{
    boost::system::error_code ignored;
    m_socket.close(ignored);
}

Protocol_Factory VLDNSProtocol::factory()
{
    return [](boost::asio::io_context& io) -> std::shared_ptr<IVLDNSProtocol> {
        return std::make_shared<VLDNSProtocol>(io);
    };
}

void VLDNSProtocol::query(const boost::asio::ip::tcp::endpoint& server, std::chrono::steady_clock::time_point deadline,
                          const std::string& name, std::function<void()> done)
{
    // Checked before any member changes, so a throw leaves no timer or socket operation behind.
    // With the 5 terminator bytes, a 2043-byte name fills the 2048 bytes exactly.
    if (name.size() + sizeof kTerminator > kBufferSize)
        throw std::invalid_argument("vldns query exceeds buffer size");
    m_done = std::move(done);
    std::memcpy(m_buffer.data(), name.data(), name.size());
    std::memcpy(m_buffer.data() + name.size(), kTerminator, sizeof kTerminator);
    m_request_length = name.size() + sizeof kTerminator;
    m_received = 0;
    m_pending = 2;

    // The handlers hold self, so the object outlives its pending operations even if the caller
    // drops its pointer.
    auto self = shared_from_this();
    m_timer.cancel();
    m_timer.expires_at(deadline);
    m_timer.async_wait(boost::asio::bind_executor(m_strand, [self](const boost::system::error_code&) {
        self->on_timer();
    }));

    boost::system::error_code ec;
    if (!m_socket.is_open())
        m_socket.open(server.protocol(), ec);
    if (ec) {
        // The open failure goes to the connect step, through the strand like every other completion.
        boost::asio::post(m_strand, [self, ec] { self->on_connect(ec); });
        return;
    }
    m_socket.async_connect(server, boost::asio::bind_executor(m_strand, [self](const boost::system::error_code& e) {
        self->on_connect(e);
    }));
}

void VLDNSProtocol::on_connect(const boost::system::error_code& ec)
{
    if (ec) {
        finish(ec);
        return;
    }
    auto self = shared_from_this();
    boost::asio::async_write(m_socket, boost::asio::buffer(m_buffer.data(), m_request_length),
                             boost::asio::bind_executor(m_strand, [self](const boost::system::error_code& e, size_t) {
                                 self->on_write(e);
                             }));
}

void VLDNSProtocol::on_write(const boost::system::error_code& ec)
{
    if (ec) {
        finish(ec);
        return;
    }
    read_more();
}

void VLDNSProtocol::read_more()
{
    auto self = shared_from_this();
    // The first read starts at offset 0, over the request that has already been sent in full;
    // later reads append. The remaining size is above 0 because on_read stops at a full buffer.
    m_socket.async_read_some(boost::asio::buffer(m_buffer.data() + m_received, kBufferSize - m_received),
                             boost::asio::bind_executor(m_strand, [self](const boost::system::error_code& e, size_t n) {
                                 self->on_read(e, n);
                             }));
}

void VLDNSProtocol::on_read(const boost::system::error_code& ec, size_t bytes)
{
    if (ec) {
        if (ec == boost::asio::error::eof)
            m_received += bytes;
        finish(ec);
        return;
    }
    m_received += bytes;
    // A full buffer ends the question without eof, so finish discards the bytes instead of
    // reporting a reply that may be cut off.
    if (m_received >= kBufferSize) {
        finish({});
        return;
    }
    read_more();
}

void VLDNSProtocol::finish(const boost::system::error_code& ec)
{
    if (m_socket.is_open()) {
        boost::system::error_code ignored;
        m_socket.shutdown(boost::asio::ip::tcp::socket::shutdown_receive, ignored);
        m_socket.close(ignored);
    }
    // Only a reply that the server ended by closing the connection counts.
    if (ec != boost::asio::error::eof)
        m_received = 0;
    if (--m_pending == 0)
        post_done();
    else
        m_timer.cancel();
}

void VLDNSProtocol::on_timer()
{
    // Runs at the deadline and also after finish cancels the wait; the count, not the error code,
    // tells which. Going from 2 to 1 means the deadline came first, from 1 to 0 that the socket
    // chain has already ended.
    if (--m_pending != 0) {
        // The socket chain is still running: closing the socket ends its operation with an abort.
        boost::system::error_code ignored;
        m_socket.close(ignored);
        return;
    }
    post_done();
}

void VLDNSProtocol::post_done()
{
    // The caller's callback usually holds this object; handing it over breaks that cycle once it has run.
    boost::asio::post(m_strand, [self = shared_from_this(), done = std::move(m_done)] {
        if (done)
            done();
    });
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    m_done = nullptr;
}

std::vector<std::string> VLDNSProtocol::get_results()
{
    return strings::to_strings(strings::split(std::string_view(m_buffer.data(), m_received), ',', true));
}

}  // namespace com::velmora::vldns
