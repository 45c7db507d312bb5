// Fuzz target of the browser layer's process-message byte form, which a renderer controls.
// Input: the bytes as they arrive. Checks: decoding never fails the process; a message that decodes
// encodes again to bytes that decode to an equal message, and its copy is equal; every typed getter on
// every entry gives a value without failing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cef/log.h"
#include "cef/process_message.h"

using namespace com::velmora::cef;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "process message fuzz: %s\n", what);
    std::abort();
}

void touch(const List_Value& l, int depth);

void touch(const Dictionary_Value& d, int depth) {
    for (auto& k : d.keys()) {
        (void)d.get_bool(k);
        (void)d.get_int(k);
        (void)d.get_double(k);
        (void)d.get_string(k);
        (void)d.get_binary(k);
        if (auto sub = d.get_dictionary(k)) touch(*sub, depth + 1);
        if (auto sub = d.get_list(k)) touch(*sub, depth + 1);
    }
}

void touch(const List_Value& l, int depth) {
    if (depth > 64) fail("nesting beyond the depth limit was accepted");
    for (size_t i = 0; i <= l.size(); ++i) {   // one past the end as well
        (void)l.get_bool(i);
        (void)l.get_int(i);
        (void)l.get_double(i);
        (void)l.get_string(i);
        (void)l.get_binary(i);
        if (auto sub = l.get_dictionary(i)) touch(*sub, depth + 1);
        if (auto sub = l.get_list(i)) touch(*sub, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        set_log_hook([](Log_Severity, std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto message = decode_process_message(bytes);
    if (!message) return 0;
    touch(*message->argument_list(), 1);
    std::string again = encode_process_message(*message);
    if (again.empty()) fail("a decoded message does not encode");
    auto back = decode_process_message(again);
    if (!back || back->name() != message->name() || !back->argument_list()->is_equal(*message->argument_list())) {
        fail("round trip changed the message");
    }
    if (!message->copy()->argument_list()->is_equal(*message->argument_list())) fail("copy differs");
    return 0;
}
