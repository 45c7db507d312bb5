// Fuzz target for request addresses: the URL splitter, url_from_text and the texts built from a URL, and the
// percent codec. Besides not crashing: a valid URL names a host and a port, and nothing built from it can change
// the request line; decoding an encoded text gives it back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmprotobufrpc/http/http_values.h"
#include "velmprotobufrpc/http/url_parser.h"

namespace h = com::velmora::http_v2;

namespace {

void require(bool ok)
{
    if (!ok)
        __builtin_trap();
}

bool line_safe(const std::string& text)
{
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto split = h::EdUrlParser::from_text(text);
    require(split->raw_url == text);
    require(split->host.size() + split->port.size() + split->path.size() + split->query.size() +
                split->fragment.size() + split->scheme.size() <=
            text.size());

    const h::URL url = h::url_from_text(text);
    if (url.valid) {
        require(!url.host.empty() && url.port != 0 && (url.scheme == 0 || url.scheme == 1));
        require(line_safe(h::base_address(url)) && line_safe(h::request_target(url)));
        require(h::request_target(url).front() == '/');
        require(h::request_target(url).find('#') == std::string::npos);
        const h::URL again = h::url_from_text(h::url_to_text(url, true));
        require(again.valid && again.host == url.host && again.port == url.port && again.scheme == url.scheme &&
                again.path == url.path && again.query == url.query);
    } else {
        require(url.host.empty() && url.port == 80);
    }

    require(h::EdUrlParser::decode_component(h::EdUrlParser::encode_component(text)) == text);
    (void)h::EdUrlParser::decode_component(text);
    std::vector<std::string> segments;
    require(h::EdUrlParser::split_path(segments, split->path) == static_cast<int>(segments.size()));
    std::unordered_map<std::string, std::string> map;
    std::vector<std::pair<std::string, std::string>> list;
    const int in_map = h::EdUrlParser::parse_pairs_to_map(map, split->query, false);
    require(in_map == h::EdUrlParser::parse_pairs_to_list(list, split->query, false));
    require(in_map == -1 || static_cast<size_t>(in_map) == list.size());
    return 0;
}
