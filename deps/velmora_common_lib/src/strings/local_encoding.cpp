#include "velmora_common_lib/src/strings/local_encoding.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>
#include <locale.h>

#include "velmora_common_lib/src/strings/utf8.h"

namespace com::velmora::strings {

namespace {

const iconv_t no_handle = reinterpret_cast<iconv_t>(-1);

// One thread's pair of descriptors. Descriptors are never shared, so conversions need no lock.
struct Converter_Pair {
    bool opened = false;
    iconv_t to_utf8 = no_handle;
    iconv_t from_utf8 = no_handle;

    ~Converter_Pair() {
        if (to_utf8 != no_handle) iconv_close(to_utf8);
        if (from_utf8 != no_handle) iconv_close(from_utf8);
    }

    void open() {
        if (opened) return;
        // A handle that fails to open is not retried in this thread.
        opened = true;
        const std::string& codeset = local_codeset();
        to_utf8 = iconv_open("utf-8", codeset.c_str());
        from_utf8 = iconv_open(codeset.c_str(), "utf-8");
    }
};

Converter_Pair& thread_pair() {
    thread_local Converter_Pair pair;
    pair.open();
    return pair;
}

std::string lookup_codeset() {
    // A private locale object: the process locale (and every other thread's) stays as the host set it.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
    if (loc == static_cast<locale_t>(nullptr)) return "ANSI_X3.4-1968";
    const char* name = nl_langinfo_l(CODESET, loc);
    std::string codeset = (name != nullptr && *name != '\0') ? name : "ANSI_X3.4-1968";
    freelocale(loc);
    return codeset;
}

void reset_shift_state(iconv_t cd) { iconv(cd, nullptr, nullptr, nullptr, nullptr); }

}  // namespace

const std::string& local_codeset() {
    static const std::string codeset = lookup_codeset();
    return codeset;
}

iconv_t thread_utf8_to_local_handle() { return thread_pair().from_utf8; }

iconv_t thread_local_to_utf8_handle() { return thread_pair().to_utf8; }

char* utf8_to_local(const std::string& utf8, std::error_code& ec) {
    iconv_t cd = thread_utf8_to_local_handle();
    if (cd == no_handle) {
        ec = make_error_code(utf8_error::INVALID_ICONV_DESCR);
        return nullptr;
    }
    const size_t room = utf8.size() * 4;
    auto* block = static_cast<char*>(std::malloc(room + 4));
    if (block == nullptr) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return nullptr;
    }
    char* in = const_cast<char*>(utf8.data());  // iconv's signature is not const-correct; it only reads
    size_t in_left = utf8.size();
    char* out = block;
    size_t out_left = room;
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
        ec = std::error_code(errno, std::system_category());
        std::free(block);
        reset_shift_state(cd);
        return nullptr;
    }
    std::memset(out, 0, 4);
    return block;
}

std::string utf8_to_local_string(const std::string& utf8, std::error_code& ec) {
    // Decided by the result, not by `ec`: a caller that did not clear `ec` would otherwise leak the block.
    char* block = utf8_to_local(utf8, ec);
    if (block == nullptr) return {};
    std::string result(block);
    std::free(block);
    return result;
}

std::string local_to_utf8(const char* local, std::error_code& ec) {
    iconv_t cd = thread_local_to_utf8_handle();
    if (cd == no_handle) {
        ec = make_error_code(utf8_error::INVALID_ICONV_DESCR);
        return {};
    }
    if (local == nullptr) local = "";
    const size_t length = std::strlen(local);
    const size_t room = length * 4;
    auto* buffer = static_cast<char*>(std::malloc(room + 1));
    if (buffer == nullptr) {
        ec = std::make_error_code(std::errc::not_enough_memory);
        return {};
    }
    char* in = const_cast<char*>(local);
    size_t in_left = length;
    char* out = buffer;
    size_t out_left = room;
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
        ec = std::error_code(errno, std::system_category());
        std::free(buffer);
        reset_shift_state(cd);
        return {};
    }
    *out = '\0';
    ec.clear();
    std::string result(buffer);
    std::free(buffer);
    return result;
}

std::optional<std::string> utf8_to_local_path(const std::string& utf8, std::error_code& ec) {
    if (utf8.find('\0') != std::string::npos) {
        ec = make_error_code(utf8_error::INVALID_UTF8_STRING);
        return std::nullopt;
    }
    ec.clear();
    std::string local = utf8_to_local_string(utf8, ec);
    if (ec) return std::nullopt;
    return local;
}

}  // namespace com::velmora::strings
