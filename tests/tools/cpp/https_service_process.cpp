/*
 * Makes test certificates and runs the Python HTTPS service that serves them.
 * loopback_certificate() and test_pki() create their files on first use and keep them in a static
 * folder for the rest of the process. The constructors put the chosen certificate paths into a
 * JSON configuration, start the script through Tool_Server_Process and then build the base URL
 * from the port it reports. requests() and paths() both read the server's collected "request"
 * events, and their waiting forms poll that list until enough have arrived or time is up.
 */
#include "https_service_process.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace velmora_test {

const Loopback_Certificate& loopback_certificate()
{
    // Static because the returned structure holds only paths: the files must outlive this call.
    // Declared before the certificate, so that the folder exists when the initializer runs.
    static Temp_Dir dir;
    // The initializer runs once, even with several threads calling. If it throws, the static stays
    // uninitialized and the next call tries again.
    static const Loopback_Certificate certificate = [] {
        Loopback_Certificate made{(dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string()};
        // The address goes into subjectAltName because clients check an IP there rather than in
        // the common name. CA:TRUE lets the same file serve as the client's trust anchor, and
        // "-nodes" leaves the key unencrypted, so that no passphrase is asked for.
        const Process_Result result = run_process(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", made.key_file, "-out", made.cert_file, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE"},
            {}, std::chrono::seconds(30));
        if (result.exit_code != 0)
            throw std::runtime_error("openssl req failed: " + result.err);
        return made;
    }();
    return certificate;
}

namespace {

// The error text names argv[0] and argv[1], so `argv` needs at least two entries.
void run_or_throw(const std::vector<std::string>& argv)
{
    const Process_Result result = run_process(argv, {}, std::chrono::seconds(30));
    if (result.exit_code != 0)
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.err);
}

// A key and a certificate request, signed by `ca` with the extensions of `ext`.
Test_Pki::Pair signed_leaf(const std::filesystem::path& dir, const std::string& name, const std::string& ca_cert,
                           const std::string& ca_key, const std::string& ext)
{
    Test_Pki::Pair pair{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
    const std::string csr = (dir / (name + ".csr")).string();
    const std::string ext_file = (dir / (name + ".ext")).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before openssl reads it.
    std::ofstream(ext_file) << ext << "\n";
    run_or_throw({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                  pair.key, "-out", csr, "-subj", "/CN=" + name});
    // The extensions are given here and not in the request, as this signing step takes them from
    // "-extfile". "-CAcreateserial" makes the CA's serial number file when there is none yet.
    run_or_throw({"openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                  pair.cert, "-days", "2", "-extfile", ext_file});
    return pair;
}

// `name` becomes both the file name and the common name. The result is the certificate's path
// first, then the key's.
std::pair<std::string, std::string> make_ca(const std::filesystem::path& dir, const std::string& name)
{
    const std::string cert = (dir / (name + ".pem")).string();
    const std::string key = (dir / (name + ".key")).string();
    run_or_throw({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=" + name, "-addext",
                  "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return {cert, key};
}

const char* const kLeafExt = "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=";

// Arguments: CA certificate, CA key, then the output paths of the certificate and its key. The
// validity runs from ten days ago to one day ago, while issuer and host names are good, so that a
// client trusting the CA has only the expiry to object to.
const char* const kExpiredScript = R"(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID
ca_cert = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
ca_key = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
key = ec.generate_private_key(ec.SECP256R1())
now = datetime.datetime.utcnow()
cert = (x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "expired")]))
        .issuer_name(ca_cert.subject).public_key(key.public_key()).serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=10)).not_valid_after(now - datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(__import__("ipaddress").ip_address("127.0.0.1")),
                                                   x509.DNSName("localhost")]), critical=False)
        .sign(ca_key, hashes.SHA256()))
open(sys.argv[3], "wb").write(cert.public_bytes(serialization.Encoding.PEM))
open(sys.argv[4], "wb").write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                serialization.NoEncryption()))
)";

}  // namespace

const Test_Pki& test_pki()
{
    static Temp_Dir dir;
    static const Test_Pki pki = [] {
        Test_Pki made;
        const auto& d = dir.path();
        const auto [ca, ca_key] = make_ca(d, "Velmora Test CA");
        made.ca_file = ca;
        made.ca_key = ca_key;
        made.leaf = signed_leaf(d, "leaf", ca, ca_key, std::string(kLeafExt) + "IP:127.0.0.1,IP:::1,DNS:localhost");
        made.wrong_host = signed_leaf(d, "wrong", ca, ca_key, std::string(kLeafExt) + "DNS:wrong.example");
        made.ip_only = signed_leaf(d, "iponly", ca, ca_key, std::string(kLeafExt) + "IP:127.0.0.1");
        // The second CA's leaf names the right hosts, which leaves the unknown issuer as the
        // reason to reject it.
        const auto [other, other_key] = make_ca(d, "Nobody Trusts This CA");
        made.untrusted_ca_file = other;
        made.untrusted =
            signed_leaf(d, "untrusted", other, other_key, std::string(kLeafExt) + "IP:127.0.0.1,DNS:localhost");
        made.expired = {(d / "expired.pem").string(), (d / "expired.key").string()};
        const Process_Result result =
            run_python(kExpiredScript, {ca, ca_key, made.expired.cert, made.expired.key}, {}, std::chrono::seconds(30));
        if (result.exit_code != 0)
            throw std::runtime_error("making the expired certificate failed: " + result.err);
        return made;
    }();
    return pki;
}

Https_Service_Process::Https_Service_Process(const Service_Config& config)
{
    nlohmann::json json = {{"routes", config.routes}, {"default", config.fallback}, {"host", config.host},
                           {"port", config.port}};
    // An empty certificate path leaves out both entries and selects "http" below. A default
    // Service_Config already carries test_pki().leaf, so a plain service needs that path cleared.
    if (!config.certificate.cert.empty()) {
        json["cert"] = config.certificate.cert;
        json["key"] = config.certificate.key;
    }
    // Must come before m_base is built, since port() reads from m_server.
    m_server = std::make_unique<Tool_Server_Process>(kHttpsServiceScript, json, config.max_seconds);
    const bool ipv6 = config.host.find(':') != std::string::npos;
    m_base = std::string(config.certificate.cert.empty() ? "http" : "https") + "://" +
             (ipv6 ? "[" + config.host + "]" : config.host) + ":" + std::to_string(port());
}

std::vector<nlohmann::json> Https_Service_Process::requests(const std::string& path, size_t count,
                                                            std::chrono::milliseconds wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        // Collected afresh each round, because events() is read from the start again and a kept
        // list would hold duplicates.
        std::vector<nlohmann::json> found;
        for (const auto& event : m_server->events("request")) {
            if (event["path"] == path)
                found.push_back(event);
        }
        // Checked after collecting, so even a zero `wait` looks once. On timeout the caller gets
        // fewer than `count` events and no exception, so it has to check the size.
        if (found.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Https_Service_Process::Https_Service_Process(const std::map<std::string, nlohmann::json>& routes, const nlohmann::json& fallback,
                                             double max_seconds)
{
    const Loopback_Certificate& certificate = loopback_certificate();
    const nlohmann::json config = {{"cert", certificate.cert_file},
                                   {"key", certificate.key_file},
                                   {"routes", nlohmann::json(routes)},
                                   {"default", fallback}};
    m_server = std::make_unique<Tool_Server_Process>(kHttpsServiceScript, config, max_seconds);
    m_base = "https://127.0.0.1:" + std::to_string(port());
}

std::string Https_Service_Process::url(const std::string& path) const
{
    // Joined as it stands, so `path` brings its own leading slash.
    return m_base + path;
}

std::vector<std::string> Https_Service_Process::paths() const
{
    std::vector<std::string> found;
    for (const auto& event : m_server->events("request"))
        found.push_back(event["path"].get<std::string>());
    return found;
}

std::vector<std::string> Https_Service_Process::paths(size_t count, std::chrono::milliseconds wait) const
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::vector<std::string> found = paths();
    // `count` covers requests for all paths together, unlike in requests(). A timeout returns the
    // shorter list.
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        found = paths();
    }
    return found;
}

}  // namespace velmora_test
