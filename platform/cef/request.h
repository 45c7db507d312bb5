// A network request and a response as the browser layer hands them to handlers: plain counted records,
// safe to read from the thread they are given on.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "cef/ref_counted.h"

namespace com::velmora::cef {

// Header names compare without regard to ASCII case; a name may repeat, in insertion order.
struct Header_Name_Less {
    bool operator()(const std::string& a, const std::string& b) const;
};
using Header_Map = std::multimap<std::string, std::string, Header_Name_Less>;

enum class Resource_Type {
    Main_Frame,
    Sub_Frame,
    Stylesheet,
    Script,
    Image,
    Font,
    Media,
    XHR,   // script requests: XMLHttpRequest and fetch
    Favicon,
    Other,
};

// Why a navigation happens: one source kind in the low byte, qualifier flags above it.
enum Transition_Type : uint32_t {
    Transition_Link = 0,            // a link the user followed (no qualifier: exactly 0)
    Transition_Explicit = 1,        // typed or started by the application
    Transition_Auto_Subframe = 3,   // a sub-frame the page loads by itself
    Transition_Manual_Subframe = 4, // a sub-frame navigation the user asked for
    Transition_Form_Submit = 7,
    Transition_Reload = 8,
    Transition_Source_Mask = 0xFF,
    Transition_Forward_Back_Flag = 0x01000000,
    Transition_Client_Redirect_Flag = 0x40000000,
    Transition_Server_Redirect_Flag = 0x80000000,
};

enum class Referrer_Policy { Default, No_Referrer, Origin, Same_Origin, Strict_Origin, Unsafe_Url };

class Request : public virtual Ref_Counted {
public:
    static Ref_Ptr<Request> create();

    // The URL exactly as the page or caller wrote it; the layer does not canonicalise it.
    std::string url() const;
    void set_url(const std::string& url);
    std::string method() const;   // "GET" by default
    void set_method(const std::string& method);
    std::string referrer_url() const;
    Referrer_Policy referrer_policy() const;
    void set_referrer(const std::string& url, Referrer_Policy policy);
    Header_Map header_map() const;
    void set_header_map(const Header_Map& headers);
    // The first value of the header, "" when absent.
    std::string header_by_name(const std::string& name) const;
    // Adds the header; with overwrite, replaces every value the name had.
    void set_header_by_name(const std::string& name, const std::string& value, bool overwrite);
    std::string first_party_for_cookies() const;
    void set_first_party_for_cookies(const std::string& url);
    Resource_Type resource_type() const;
    void set_resource_type(Resource_Type type);
    uint32_t transition_type() const;
    void set_transition_type(uint32_t type);
    Ref_Ptr<Request> copy() const;

private:
    Request() = default;
    mutable std::mutex m_mutex;
    std::string m_url;
    std::string m_method = "GET";
    std::string m_referrer;
    Referrer_Policy m_policy = Referrer_Policy::Default;
    Header_Map m_headers;
    std::string m_first_party;
    Resource_Type m_type = Resource_Type::Other;
    uint32_t m_transition = Transition_Explicit;
};

// Error codes a response or a finished request can carry (0: none).
enum Error_Code : int {
    Error_None = 0,
    Error_Failed = -1,               // a generic failure (also a handler's read failure)
    Error_Aborted = -2,              // cancelled
    Error_Not_Found = -3,
    Error_Connection_Refused = -4,
    Error_Unknown_Url_Scheme = -5,   // no handler for the scheme
    Error_Blocked = -6,              // refused by the client before it started
};

class Response : public virtual Ref_Counted {
public:
    static Ref_Ptr<Response> create();

    int status() const;   // 0 until set
    void set_status(int status);
    std::string status_text() const;
    void set_status_text(const std::string& text);
    std::string mime_type() const;
    void set_mime_type(const std::string& mime);
    std::string charset() const;
    void set_charset(const std::string& charset);
    Header_Map header_map() const;
    void set_header_map(const Header_Map& headers);
    std::string header_by_name(const std::string& name) const;
    void set_header_by_name(const std::string& name, const std::string& value, bool overwrite);
    int error() const;
    void set_error(int error);
    std::string url() const;
    void set_url(const std::string& url);

private:
    Response() = default;
    mutable std::mutex m_mutex;
    int m_status = 0;
    std::string m_status_text;
    std::string m_mime;
    std::string m_charset;
    Header_Map m_headers;
    int m_error = Error_None;
    std::string m_url;
};

}  // namespace com::velmora::cef
