// The process-wide registries of URL schemes: the custom schemes the application declares (and their
// options), the handler factories per (scheme, domain), and the cross-origin entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cef/resource_handler.h"

namespace com::velmora::cef {

// Options of a custom scheme (a bit set).
enum Scheme_Option : uint32_t {
    Scheme_None = 0,
    Scheme_Standard = 1u << 0,      // URLs have an authority (host, port) like http
    Scheme_Secure = 1u << 1,        // treated like https for mixed content
    Scheme_Cors_Enabled = 1u << 2,  // may be the target of CORS requests
    Scheme_Csp_Bypassing = 1u << 3, // loads ignore the page's content security policy
    Scheme_Fetch_Enabled = 1u << 4, // reachable with fetch
    Scheme_Local = 1u << 5,         // like file: only pages of the same scheme may load it
    Scheme_Display_Isolated = 1u << 6,
};

// Handed to the application's scheme hook in every process.
class Scheme_Registrar {
public:
    virtual ~Scheme_Registrar() = default;
    // False (and nothing changes) for an empty or malformed name, a built-in scheme, or a scheme already
    // declared in this process with other options.
    virtual bool add_custom_scheme(const std::string& scheme_name, uint32_t options);
};

// Options of a declared custom scheme (lower-case name); empty when it is not declared.
std::optional<uint32_t> custom_scheme_options(const std::string& scheme_name);
// Every declared custom scheme (lower-case name) with its options, by name.
std::vector<std::pair<std::string, uint32_t>> custom_schemes();
// True for http, https, ws, wss, ftp, file and declared standard schemes.
bool is_standard_scheme(const std::string& scheme_name);

// Registers the factory for requests on the scheme whose host equals domain (empty domain: every host
// without a registration of its own). Replaces an earlier registration of the same pair; an empty factory
// removes it. Built-in schemes other than http and https cannot be registered. Any thread.
bool register_scheme_handler_factory(const std::string& scheme_name, const std::string& domain_name,
                                     Ref_Ptr<Scheme_Handler_Factory> factory);
// Every scheme that has a factory (lower case, each once, by name).
std::vector<std::string> factory_schemes();
// Drops every registration (and the layer's references to the factories).
bool clear_scheme_handler_factories();
// The factory that serves the URL's scheme and host (the exact domain first, then the scheme's catch-all).
Ref_Ptr<Scheme_Handler_Factory> find_scheme_handler_factory(const std::string& scheme_name, const std::string& host);

// One cross-origin entry: pages of source_origin may reach the protocol's domain (every host when empty),
// and its subdomains when allowed.
struct Cross_Origin_Entry {
    std::string source_origin;   // canonical origin
    std::string protocol;        // lower case
    std::string domain;          // lower case
    bool subdomains = false;
};

// Lets pages of source_origin ("scheme://host[:port]") reach the target scheme and domain across origins.
bool add_cross_origin_whitelist_entry(const std::string& source_origin, const std::string& target_protocol,
                                      const std::string& target_domain, bool allow_target_subdomains);
bool clear_cross_origin_whitelist();
std::vector<Cross_Origin_Entry> cross_origin_whitelist_entries();
// True when an entry lets source_origin reach target_url.
bool is_cross_origin_allowed(const std::string& source_origin, const std::string& target_url);

namespace detail {
// Forgets declared schemes (at shutdown, so a new initialisation declares them again).
void reset_scheme_registries();
}  // namespace detail

}  // namespace com::velmora::cef
