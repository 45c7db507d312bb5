// Test certificates made on the spot and a loopback TLS handshake against them, for the tests of adding root
// certificates to a TLS client context.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "windows/desktop/common/root_store_contents.h"

namespace velmora_test {

// Windows file time (100 ns units since 1601) of a Unix time in seconds.
inline uint64_t file_time(std::time_t unix_seconds)
{
    // The offset is added in seconds before scaling, so Unix second 1 becomes 11644473601 s, or
    // 116444736010000000 units.
    return (static_cast<uint64_t>(unix_seconds) + 11644473600ull) * 10000000ull;
}

// Both pointers carry OpenSSL's free functions as deleters, so copies share one key and one
// certificate, and raw pointers taken from them are only borrowed.
struct Test_Certificate {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> certificate;

    std::vector<uint8_t> der() const
    {
        // A null output pointer makes i2d_X509 allocate the buffer itself, which is why it is
        // released with OPENSSL_free. A negative size, its failure result, yields an empty vector.
        unsigned char* out = nullptr;
        const int size = i2d_X509(certificate.get(), &out);
        std::vector<uint8_t> bytes(out, out + (size > 0 ? size : 0));
        OPENSSL_free(out);
        return bytes;
    }
    std::string pem(bool with_key) const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, certificate.get());
        // No cipher is given, so the key is written unencrypted and loads without a passphrase.
        if (with_key) PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The data pointer refers to memory the BIO owns, so the text is copied out before
        // BIO_free.
        std::string text(data, static_cast<size_t>(size));
        BIO_free(bio);
        return text;
    }
    // The store entry with the bounds the certificate itself holds.
    com::velmora::client::ui::Root_Certificate store_entry(std::time_t not_before, std::time_t not_after) const
    {
        // The bounds are the caller's and are not read back from the certificate, so pass the same
        // times that were given to make_root.
        return {der(), file_time(not_before), file_time(not_after)};
    }
};

// A certificate for `name` valid from `not_before` to `not_after` (Unix seconds), signed by `issuer` or by
// itself; a root when `ca`.
inline Test_Certificate make_certificate(const std::string& name, std::time_t not_before, std::time_t not_after,
                                         const Test_Certificate* issuer, bool ca)
{
    Test_Certificate made;
    made.key.reset(EVP_EC_gen("P-256"), EVP_PKEY_free);
    made.certificate.reset(X509_new(), X509_free);
    X509* x = made.certificate.get();
    // The field counts from zero: 2 means X.509 v3, the version that allows the extensions added
    // below.
    X509_set_version(x, 2);
    // One counter serves the whole process, so certificates of the same issuer get different
    // serial numbers.
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_time_adj_ex(X509_getm_notBefore(x), 0, 0, &not_before);
    X509_time_adj_ex(X509_getm_notAfter(x), 0, 0, &not_after);
    X509_set_pubkey(x, made.key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    // The subject has to be set by now, because a self-signed certificate copies its own as the
    // issuer name.
    X509_set_issuer_name(x, X509_get_subject_name(issuer ? issuer->certificate.get() : x));
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer ? issuer->certificate.get() : x, x, nullptr, nullptr, 0);
    const auto extend = [&](int nid, const char* value) {
        if (X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &context, nid, value)) {
            // X509_add_ext stores a copy, so the extension made here is still ours to free.
            X509_add_ext(x, e, -1);
            X509_EXTENSION_free(e);
        }
    };
    extend(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) extend(NID_key_usage, "critical,keyCertSign,cRLSign");
    else extend(NID_subject_alt_name, "IP:127.0.0.1");
    // Signing comes last because the signature covers every field and extension set above.
    X509_sign(x, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
    return made;
}

inline std::time_t unix_now() { return std::time(nullptr); }

inline Test_Certificate make_root(const std::string& name, std::time_t not_before, std::time_t not_after)
{
    return make_certificate(name, not_before, not_after, nullptr, true);
}

inline Test_Certificate make_server(const Test_Certificate& root)
{
    // The leaf is within its dates even when the root has expired, so a refused handshake is down
    // to the root.
    return make_certificate("127.0.0.1", unix_now() - 3600, unix_now() + 86400, &root, false);
}

// A TLS handshake on loopback between a server presenting `server` and a client on `client`, which verifies the
// peer; empty when it succeeded, else the client's error. Bounded to 20 s.
inline std::string loopback_handshake(const Test_Certificate& server, boost::asio::ssl::context& client)
{
    namespace asio = boost::asio;
    // Declared first and so destroyed last, after the acceptor and the streams that use it.
    asio::io_context io;
    asio::ssl::context server_context(asio::ssl::context::tls_server);
    const std::string server_pem = server.pem(true);
    // One PEM text serves both calls: each reader passes over blocks of the other kind.
    server_context.use_certificate_chain(asio::buffer(server_pem));
    server_context.use_private_key(asio::buffer(server_pem), asio::ssl::context::pem);
    client.set_verify_mode(asio::ssl::verify_peer);

    // Port 0 lets the system choose a free port, which the client reads from local_endpoint(). The
    // acceptor already listens once constructed, so the connect may start before the accept
    // completes.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ssl::stream<asio::ip::tcp::socket> server_stream(io, server_context);
    asio::ssl::stream<asio::ip::tcp::socket> client_stream(io, client);
    // Not empty, so a handshake still unfinished when the time runs out can't pass for a success.
    std::string result = "<not finished>";
    acceptor.async_accept(server_stream.next_layer(), [&](boost::system::error_code error) {
        if (!error) server_stream.async_handshake(asio::ssl::stream_base::server, [](boost::system::error_code) {});
    });
    client_stream.next_layer().async_connect(acceptor.local_endpoint(), [&](boost::system::error_code error) {
        if (error) {
            result = error.message();
            return;
        }
        client_stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code done) {
            result = done ? done.message() : "";
            // Closing both sockets ends whatever the server side still has pending, so io runs out
            // of work and run_for returns well before its limit.
            boost::system::error_code ignored;
            client_stream.next_layer().close(ignored);
            server_stream.next_layer().close(ignored);
        });
    });
    // Every handler runs inside this call on the calling thread, which keeps their references to
    // the locals valid.
    io.run_for(std::chrono::seconds(20));
    return result;
}

}  // namespace velmora_test
