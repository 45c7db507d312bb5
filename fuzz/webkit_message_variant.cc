// Fuzz target of process messages as the WebKit engine's user messages carry them between the browser
// process and the web process (either side may be the one that is not trusted).
// Input: the serialised bytes of a (tsav) GVariant as they arrive. Checks: reading never fails the
// process; a message that is read is sent again as a variant whose bytes read back to an equal message.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cef/log.h"
#include "cef/webkit/message_variant.h"

using namespace com::velmora::cef;
using namespace com::velmora::cef::webkit;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "webkit message variant fuzz: %s\n", what);
    std::abort();
}

// The variant as the bytes the other process would get, read back as untrusted data.
GVariant* from_bytes(const void* data, size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    GVariant* v = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(tsav)"), bytes, FALSE));
    g_bytes_unref(bytes);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        set_log_hook([](Log_Severity, std::string_view) {});
        return true;
    }();
    (void)quiet;
    GVariant* in = from_bytes(data, size);
    uint64_t frame = 0;
    std::string failure;
    auto message = message_from_variant(in, default_message_limits(), frame, failure);
    g_variant_unref(in);
    if (!message) {
        if (failure.empty()) fail("a refused message gives no reason");
        return 0;
    }
    GVariant* out = message_to_variant(frame, *message, default_message_limits());
    if (!out) fail("a message that was read cannot be sent again");
    g_variant_ref_sink(out);
    GVariant* again = from_bytes(g_variant_get_data(out), g_variant_get_size(out));
    g_variant_unref(out);
    uint64_t frame_again = 0;
    auto back = message_from_variant(again, default_message_limits(), frame_again, failure);
    g_variant_unref(again);
    if (!back || frame_again != frame || back->name() != message->name() ||
        !back->argument_list()->is_equal(*message->argument_list())) {
        fail("a round trip changed the message");
    }
    return 0;
}
