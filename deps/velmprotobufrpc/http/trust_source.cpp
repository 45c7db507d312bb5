#include "velmprotobufrpc/http/trust_source.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com::velmora::http_v2 {

extern const std::string_view kBuiltInCaBundle;

namespace {

void free_all(std::vector<X509_INFO*>& list)
{
    for (X509_INFO* info : list)
        X509_INFO_free(info);
    list.clear();
}

}  // namespace

const std::vector<std::string>& Trust_Source::default_paths()
{
    static const std::vector<std::string> paths = {
        "/etc/ssl/certs/ca-certificates.crt",
        "/etc/pki/tls/certs/ca-bundle.crt",
        "/etc/ssl/ca-bundle.pem",
        "/etc/pki/tls/cacert.pem",
        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    };
    return paths;
}

std::string_view Trust_Source::built_in_bundle()
{
    return kBuiltInCaBundle;
}

Trust_Source::Trust_Source(std::vector<std::string> candidate_paths, std::string_view built_in_text)
    : m_candidates(std::move(candidate_paths)), m_built_in_text(built_in_text)
{
}

Trust_Source::~Trust_Source()
{
    for (auto& [key, store] : m_shared_stores)
        X509_STORE_free(store);
    free_all(m_parsed_bundle);
    free_all(m_parsed_file);
    for (auto& [path, list] : m_parsed_extras)
        free_all(list);
}

std::string Trust_Source::ca_bundle_path()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_chosen_path.empty())
        return m_chosen_path;
    for (const std::string& path : m_candidates) {
        // Only a regular file that opens counts; non-blocking, so a FIFO at a probe path cannot hold the caller.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (regular) {
            m_chosen_path = path;
            return path;
        }
    }
    return {};
}

namespace {

// Every certificate-info entry of `bio` (which is freed) into `into`; false when none could be read.
bool read_entries(BIO* bio, std::vector<X509_INFO*>& into)
{
    if (bio == nullptr)
        return false;
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (infos == nullptr)
        return false;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i)
        into.push_back(sk_X509_INFO_value(infos, i));
    sk_X509_INFO_free(infos);  // the entries are ours now
    return !into.empty();
}

}  // namespace

bool Trust_Source::parse(std::string_view pem, Info_List& into)
{
    return read_entries(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), into);
}

bool Trust_Source::parse_file(const std::string& path, Info_List& into)
{
    return read_entries(BIO_new_file(path.c_str(), "r"), into);
}

X509_STORE* Trust_Source::store_of(const Info_List& first, const Info_List* second)
{
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr)
        return nullptr;
    for (const Info_List* list : {&first, second}) {
        if (list == nullptr)
            continue;
        for (X509_INFO* info : *list) {
            if (info->x509 != nullptr)
                X509_STORE_add_cert(store, info->x509);  // takes its own reference
            if (info->crl != nullptr)
                X509_STORE_add_crl(store, info->crl);
        }
    }
    return store;
}

X509_STORE* Trust_Source::built_in_ca_store()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_parsed_bundle.empty() && !parse(m_built_in_text, m_parsed_bundle)) {
        free_all(m_parsed_bundle);
        return nullptr;
    }
    return store_of(m_parsed_bundle, nullptr);
}

X509_STORE* Trust_Source::shared_store(const std::string& extra_ca_file)
{
    const std::string path = ca_bundle_path();
    std::lock_guard<std::mutex> lock(m_mutex);
    const Info_List* base = nullptr;
    if (!path.empty()) {
        if (m_parsed_file.empty() && !parse_file(path, m_parsed_file))
            free_all(m_parsed_file);
        base = &m_parsed_file;
    }
    if (base == nullptr || base->empty()) {
        if (m_parsed_bundle.empty() && !parse(m_built_in_text, m_parsed_bundle))
            free_all(m_parsed_bundle);
        base = &m_parsed_bundle;
    }
    const Info_List* extra = nullptr;
    if (!extra_ca_file.empty()) {
        auto parsed = m_parsed_extras.find(extra_ca_file);
        if (parsed == m_parsed_extras.end()) {
            Info_List list;
            if (!parse_file(extra_ca_file, list)) {
                free_all(list);
                return nullptr;  // not kept: a file that appears later is read then
            }
            parsed = m_parsed_extras.emplace(extra_ca_file, std::move(list)).first;
        }
        extra = &parsed->second;
    }
    if (base->empty() && extra == nullptr)
        return nullptr;
    // The base can still change from the built-in anchors to a bundle file that appears later.
    const std::string key = (base == &m_parsed_file ? "file:" : "built-in:") + extra_ca_file;
    auto found = m_shared_stores.find(key);
    if (found == m_shared_stores.end()) {
        X509_STORE* store = store_of(*base, extra);
        if (store == nullptr)
            return nullptr;
        found = m_shared_stores.emplace(key, store).first;
    }
    // Verification only reads the store (under its own lock), so the contexts of concurrent exchanges share it.
    X509_STORE_up_ref(found->second);
    return found->second;
}

size_t Trust_Source::built_in_count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_parsed_bundle.empty() && !parse(m_built_in_text, m_parsed_bundle))
        free_all(m_parsed_bundle);
    return m_parsed_bundle.size();
}

Trust_Source& trust_source()
{
    // Never destroyed: a process-wide HTTP client is joined by its owner's static destructor, and an exchange
    // its worker is still running at exit reads this store until then.
    static auto* source = new Trust_Source(Trust_Source::default_paths(), Trust_Source::built_in_bundle());
    return *source;
}

}  // namespace com::velmora::http_v2
