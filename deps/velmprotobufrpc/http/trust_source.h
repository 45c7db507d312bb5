// Where the trust anchors of every HTTPS exchange come from: the system's certificate-authority bundle, found
// by probing well-known paths, or a bundle built into the program when none can be opened. One instance serves
// the process; tests make their own with other paths and another built-in text.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct x509_store_st;
struct X509_info_st;

namespace com::velmora::http_v2 {

class Trust_Source {
public:
    // The five probe paths, in probe order.
    static const std::vector<std::string>& default_paths();
    // The built-in bundle (PEM text of certificate blocks).
    static std::string_view built_in_bundle();

    Trust_Source(std::vector<std::string> candidate_paths, std::string_view built_in_text);
    ~Trust_Source();
    Trust_Source(const Trust_Source&) = delete;
    Trust_Source& operator=(const Trust_Source&) = delete;

    // The first candidate that is a regular file and opens for reading (not read here); empty when none is. Once one
    // is found it is kept and nothing is probed again; while none is found every call probes again.
    std::string ca_bundle_path();

    // A new store filled from the built-in text (parsed once, shared by every store); null when the text does
    // not parse. The caller owns the store.
    x509_store_st* built_in_ca_store();

    // The store for an exchange: the anchors of ca_bundle_path() (the file parsed once and kept) or, when there
    // is none, the built-in ones; then those of `extra_ca_file` when given (read once per path). The store is
    // built once for each such set and shared: the caller owns one reference (X509_STORE_free) and must not
    // add to it. Null when the extra file cannot be read or nothing could be loaded.
    x509_store_st* shared_store(const std::string& extra_ca_file);

    // The number of certificates of the built-in text (parsing it when that has not happened yet).
    size_t built_in_count();

private:
    using Info_List = std::vector<X509_info_st*>;
    static bool parse(std::string_view pem, Info_List& into);
    static bool parse_file(const std::string& path, Info_List& into);
    static x509_store_st* store_of(const Info_List& first, const Info_List* second);

    const std::vector<std::string> m_candidates;
    const std::string_view m_built_in_text;
    std::mutex m_mutex;
    std::string m_chosen_path;
    Info_List m_parsed_bundle;  // the built-in text
    Info_List m_parsed_file;    // the chosen path's content
    std::map<std::string, Info_List> m_parsed_extras;     // by path
    std::map<std::string, x509_store_st*> m_shared_stores;  // by base and extra path; one reference each
};

// The process's trust source (default paths, the built-in bundle), made on first use.
Trust_Source& trust_source();

}  // namespace com::velmora::http_v2
