/*
 * Keeps the fields of a request and a response behind one mutex per object, and orders header
 * names without regard to ASCII case. Each getter copies its field out under the lock, so the
 * caller gets its own value and no reference into the record. The header helpers take no lock
 * themselves; the methods call them with the mutex held. Separate calls lock separately, so
 * another thread's change can fall between them.
 */
#include "cef/request.h"

#include <algorithm>

namespace com::velmora::cef {
namespace {

// Folds A to Z alone, whatever the locale: 'C' gives 'c', '-' stays '-'.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An absent name and a header stored with an empty value both give "".
std::string first_header(const Header_Map& h, const std::string& name) {
    auto it = h.find(name);
    return it == h.end() ? std::string() : it->second;
}

void set_header(Header_Map& h, const std::string& name, const std::string& value, bool overwrite) {
    // Erases every value whose name matches in any case: with "Accept" stored twice, overwriting
    // "accept" leaves one entry, now spelt "accept".
    if (overwrite) h.erase(name);
    h.emplace(name, value);
}

}  // namespace

// The map takes two names as equal when neither is less: "ETag" and "etag" match, while "Accept"
// sorts before "Accept-Language" as its prefix.
bool Header_Name_Less::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// ---- Request ----

Ref_Ptr<Request> Request::create() { return Ref_Ptr<Request>(new Request()); }

// The guard lasts to the end of the method. The mutex is not recursive, so a method holding it
// must not call another locking method of the same object.
#define LOCKED std::lock_guard<std::mutex> lock(m_mutex)

std::string Request::url() const { LOCKED; return m_url; }
void Request::set_url(const std::string& url) { LOCKED; m_url = url; }
std::string Request::method() const { LOCKED; return m_method; }
void Request::set_method(const std::string& method) { LOCKED; m_method = method; }
std::string Request::referrer_url() const { LOCKED; return m_referrer; }
Referrer_Policy Request::referrer_policy() const { LOCKED; return m_policy; }
void Request::set_referrer(const std::string& url, Referrer_Policy policy) {
    // One lock covers both fields, so copy() cannot pair a new URL with the old policy.
    LOCKED;
    m_referrer = url;
    m_policy = policy;
}
Header_Map Request::header_map() const { LOCKED; return m_headers; }
void Request::set_header_map(const Header_Map& headers) { LOCKED; m_headers = headers; }
std::string Request::header_by_name(const std::string& name) const { LOCKED; return first_header(m_headers, name); }
void Request::set_header_by_name(const std::string& name, const std::string& value, bool overwrite) {
    LOCKED;
    set_header(m_headers, name, value, overwrite);
}
std::string Request::first_party_for_cookies() const { LOCKED; return m_first_party; }
void Request::set_first_party_for_cookies(const std::string& url) { LOCKED; m_first_party = url; }
Resource_Type Request::resource_type() const { LOCKED; return m_type; }
void Request::set_resource_type(Resource_Type type) { LOCKED; m_type = type; }
uint32_t Request::transition_type() const { LOCKED; return m_transition; }
void Request::set_transition_type(uint32_t type) { LOCKED; m_transition = type; }

Ref_Ptr<Request> Request::copy() const {
    auto r = create();
    // Only the source needs locking: no other thread can see the new object yet.
    LOCKED;
    r->m_url = m_url;
    r->m_method = m_method;
    r->m_referrer = m_referrer;
    r->m_policy = m_policy;
    r->m_headers = m_headers;
    r->m_first_party = m_first_party;
    r->m_type = m_type;
    r->m_transition = m_transition;
    return r;
}

// ---- Response ----

Ref_Ptr<Response> Response::create() { return Ref_Ptr<Response>(new Response()); }

int Response::status() const { LOCKED; return m_status; }
void Response::set_status(int status) { LOCKED; m_status = status; }
std::string Response::status_text() const { LOCKED; return m_status_text; }
void Response::set_status_text(const std::string& text) { LOCKED; m_status_text = text; }
std::string Response::mime_type() const { LOCKED; return m_mime; }
void Response::set_mime_type(const std::string& mime) { LOCKED; m_mime = mime; }
std::string Response::charset() const { LOCKED; return m_charset; }
void Response::set_charset(const std::string& charset) { LOCKED; m_charset = charset; }
Header_Map Response::header_map() const { LOCKED; return m_headers; }
void Response::set_header_map(const Header_Map& headers) { LOCKED; m_headers = headers; }
std::string Response::header_by_name(const std::string& name) const { LOCKED; return first_header(m_headers, name); }
void Response::set_header_by_name(const std::string& name, const std::string& value, bool overwrite) {
    LOCKED;
    set_header(m_headers, name, value, overwrite);
}
// Independent of the status: setting either leaves the other as it was.
int Response::error() const { LOCKED; return m_error; }
void Response::set_error(int error) { LOCKED; m_error = error; }
std::string Response::url() const { LOCKED; return m_url; }
void Response::set_url(const std::string& url) { LOCKED; m_url = url; }

#undef LOCKED

}  // namespace com::velmora::cef
