#include "velmora_common_lib/src/strings/domain_names.h"

#include "velmora_common_lib/src/strings/punycode.h"
#include "velmora_common_lib/src/strings/split_join.h"
#include "velmora_common_lib/src/strings/utf8.h"

#include <string_view>
#include <vector>

namespace com::velmora::strings {

namespace {

int dns_condition_of(int value) noexcept
{
    if (value == 1)
        return 2;
    if (value == 2)
        return 3;
    return 1;
}

const dns_error_category_t g_dns_error_category;

constexpr std::string_view kAcePrefix = "xn--";

}  // namespace

const char* dns_error_category_t::name() const noexcept
{
    return "com::velmora::strings::dns";
}

std::error_condition dns_error_category_t::default_error_condition(int value) const noexcept
{
    return std::error_condition(dns_condition_of(value), *this);
}

bool dns_error_category_t::equivalent(const std::error_code& code, int condition) const noexcept
{
    return code.category() == *this && dns_condition_of(code.value()) == condition;
}

std::string dns_error_category_t::message(int value) const
{
    switch (value) {
    case 1:
        return "PUNY_ENCODE_ERROR";
    case 2:
        return "PUNY_DECODE_ERROR";
    default:
        return "Unknown error";
    }
}

const std::error_category& dns_error_category() noexcept
{
    return g_dns_error_category;
}

std::error_code make_error_code(dns_error value) noexcept
{
    return std::error_code(static_cast<int>(value), g_dns_error_category);
}

std::string label_to_punycode(const std::string& label, std::error_code& ec, bool* ascii_only)
{
    ec.clear();
    size_t multi_byte = 0;
    const std::vector<uint32_t> code_points = utf8_to_code_points(label, multi_byte, ec);
    if (ec)
        return {};
    if (ascii_only != nullptr) {
        *ascii_only = multi_byte == 0;
        if (*ascii_only)
            return {};
    }
    std::string out(4 * code_points.size() + 1, '\0');
    size_t length = out.size();
    if (punycode_encode(code_points.size(), code_points.data(), nullptr, &length, out.data()) != punycode_success) {
        ec = make_error_code(dns_error::PUNY_ENCODE_ERROR);
        return {};
    }
    out.resize(length);
    return out;
}

std::string punycode_to_label(const std::string& punycode, std::error_code& ec)
{
    ec.clear();
    std::vector<uint32_t> code_points(punycode.size());
    size_t length = code_points.size();
    if (punycode_decode(punycode.size(), punycode.data(), &length, code_points.data(), nullptr) !=
        punycode_success) {
        ec = make_error_code(dns_error::PUNY_DECODE_ERROR);
        return {};
    }
    return code_points_to_utf8(code_points.data(), length, ec);
}

std::string domain_to_ascii(const std::string& name, std::error_code& ec)
{
    ec.clear();
    bool has_non_ascii = false;
    for (unsigned char c : name)
        has_non_ascii |= c >= 0x80;
    if (!has_non_ascii)
        return name;

    std::vector<std::string> labels;
    for (std::string_view label : split(name, '.', false)) {
        bool ascii_only = false;
        std::string converted = label_to_punycode(std::string(label), ec, &ascii_only);
        if (ec)
            return {};
        labels.push_back(ascii_only ? std::string(label) : std::string(kAcePrefix) + converted);
    }
    ec.clear();
    return join(to_string_views(labels), '.');
}

std::string domain_to_unicode(const std::string& name, std::error_code& ec)
{
    ec.clear();
    if (name.find(kAcePrefix) == std::string::npos)
        return name;

    std::vector<std::string> labels;
    for (std::string_view label : split(name, '.', false)) {
        if (label.size() >= kAcePrefix.size() && label.substr(0, kAcePrefix.size()) == kAcePrefix) {
            std::string decoded = punycode_to_label(std::string(label.substr(kAcePrefix.size())), ec);
            if (ec)
                return {};
            labels.push_back(std::move(decoded));
        } else {
            labels.emplace_back(label);
        }
    }
    ec.clear();
    return join(to_string_views(labels), '.');
}

}  // namespace com::velmora::strings
