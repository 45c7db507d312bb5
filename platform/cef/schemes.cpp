/*
 * Keeps three tables behind one mutex: declared custom schemes, handler factories by scheme and
 * domain, and cross-origin entries. Scheme names and domains are stored in lower case, so
 * differences in ASCII case do not create separate entries. Lookups hand back copies or counted
 * pointers, so no caller touches a table after the lock is let go. The mutex is not recursive:
 * code that holds it must not call another function here that locks.
 */
#include "cef/schemes.h"

#include <map>
#include <mutex>
#include <vector>

#include "cef/url.h"

namespace com::velmora::cef {
namespace {

const char* const kBuiltIn[] = {"http", "https", "ws", "wss", "ftp", "file", "data", "about", "blob", "javascript"};

// Compares exactly, so the caller passes a name already lower-cased: "HTTP" would not be found.
bool is_built_in(const std::string& s) {
    for (auto* b : kBuiltIn) {
        if (s == b) return true;
    }
    return false;
}

// Maps only A to Z, whatever the locale; bytes outside ASCII pass through unchanged.
std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Digits, '+', '-' and '.' are accepted only after a leading letter: "app+v1" passes, "1app" and
// the empty name fail.
bool valid_scheme_name(const std::string& s) {
    if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

struct Registries {
    std::mutex mutex;
    std::map<std::string, uint32_t> custom;
    // Keyed by (scheme, domain); an empty domain is the scheme's catch-all.
    std::map<std::pair<std::string, std::string>, Ref_Ptr<Scheme_Handler_Factory>> factories;
    std::vector<Cross_Origin_Entry> cross_origin;
};

// The static is made on first use, and C++ makes it once even when several threads arrive
// together.
Registries& registries() {
    static Registries r;
    return r;
}

}  // namespace

bool Scheme_Registrar::add_custom_scheme(const std::string& scheme_name, uint32_t options) {
    if (!valid_scheme_name(scheme_name)) return false;
    std::string name = lower(scheme_name);
    if (is_built_in(name)) return false;
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace leaves an existing entry alone. Declaring "App" with options 1 and then "app" with 1
    // gives true both times; a later call with 3 gives false and the stored 1 stays.
    auto [it, inserted] = r.custom.emplace(name, options);
    return inserted || it->second == options;
}

std::optional<uint32_t> custom_scheme_options(const std::string& scheme_name) {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.custom.find(lower(scheme_name));
    if (it == r.custom.end()) return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, uint32_t>> custom_schemes() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    return {r.custom.begin(), r.custom.end()};
}

bool is_standard_scheme(const std::string& scheme_name) {
    std::string s = lower(scheme_name);
    if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file") return true;
    // custom_scheme_options takes the mutex itself, so it must not be held here.
    auto opts = custom_scheme_options(s);
    return opts && (*opts & Scheme_Standard);
}

bool register_scheme_handler_factory(const std::string& scheme_name, const std::string& domain_name,
                                     Ref_Ptr<Scheme_Handler_Factory> factory) {
    if (!valid_scheme_name(scheme_name)) return false;
    std::string scheme = lower(scheme_name);
    if (is_built_in(scheme) && scheme != "http" && scheme != "https") return false;
    auto key = std::make_pair(scheme, lower(domain_name));
    Ref_Ptr<Scheme_Handler_Factory> old;   // released outside the lock
    auto& r = registries();
    // Locals are destroyed in reverse order, so this lock is let go before old drops its
    // reference. With the two declarations swapped, a factory's destructor could run under the
    // mutex.
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.factories.find(key);
    // The emptied entry is overwritten or erased below under the same lock, so no lookup sees it.
    if (it != r.factories.end()) old = std::move(it->second);
    if (factory) {
        r.factories[key] = std::move(factory);
    } else if (it != r.factories.end()) {
        r.factories.erase(it);
    }
    return true;
}

bool clear_scheme_handler_factories() {
    std::map<std::pair<std::string, std::string>, Ref_Ptr<Scheme_Handler_Factory>> old;
    auto& r = registries();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        old.swap(r.factories);
    }
    return true;
}

std::vector<std::string> factory_schemes() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::string> out;
    for (const auto& [key, factory] : r.factories) {
        // The map is ordered by scheme, then domain, so equal schemes are neighbours and comparing
        // with the last one is enough: (app, ""), (app, "a"), (web, "") gives app, web.
        if (out.empty() || out.back() != key.first) out.push_back(key.first);
    }
    return out;
}

Ref_Ptr<Scheme_Handler_Factory> find_scheme_handler_factory(const std::string& scheme_name, const std::string& host) {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string scheme = lower(scheme_name);
    auto it = r.factories.find({scheme, lower(host)});
    if (it == r.factories.end()) it = r.factories.find({scheme, std::string()});
    return it == r.factories.end() ? nullptr : it->second;
}

bool add_cross_origin_whitelist_entry(const std::string& source_origin, const std::string& target_protocol,
                                      const std::string& target_domain, bool allow_target_subdomains) {
    URL_Parts parts;
    // The origin "null" identifies no single site, so an entry for it could match unrelated pages.
    if (!parse_url(source_origin, parts) || parts.origin == "null" || !valid_scheme_name(target_protocol)) {
        return false;
    }
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cross_origin.push_back({parts.origin, lower(target_protocol), lower(target_domain), allow_target_subdomains});
    return true;
}

bool clear_cross_origin_whitelist() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.cross_origin.clear();
    return true;
}

std::vector<Cross_Origin_Entry> cross_origin_whitelist_entries() {
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.cross_origin;
}

bool is_cross_origin_allowed(const std::string& source_origin, const std::string& target_url) {
    URL_Parts source, target;
    if (!parse_url(source_origin, source) || !parse_url(target_url, target)) return false;
    auto& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& e : r.cross_origin) {
        if (e.source_origin != source.origin || e.protocol != target.scheme) continue;
        if (e.domain.empty() || target.host == e.domain) return true;
        // A suffix match alone is not enough; the character before it must be a dot. For the
        // domain "example.com" (11 characters), "api.example.com" (15) matches from index 4 with a
        // dot at index 3, while "badexample.com" (14) has a 'd' at index 2 and is refused.
        if (e.subdomains && target.host.size() > e.domain.size() &&
            target.host.compare(target.host.size() - e.domain.size(), e.domain.size(), e.domain) == 0 &&
            target.host[target.host.size() - e.domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

namespace detail {
void reset_scheme_registries() {
    auto& r = registries();
    // Declared before the lock, so the factories are released after the mutex is free.
    std::map<std::pair<std::string, std::string>, Ref_Ptr<Scheme_Handler_Factory>> old;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.custom.clear();
    old.swap(r.factories);
    r.cross_origin.clear();
}
}  // namespace detail

}  // namespace com::velmora::cef
