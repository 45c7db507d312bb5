// Feeds arbitrary bytes to the command text parser (with every getter on every key of every group), to the
// value escaping and to the number parsers, and checks the round trips that must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/commandrecordlist.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/strings/number.h"

using namespace com::velmora;

namespace {

// Sends the same bytes down several paths: as command text read through the getters and split into
// records, as a value to escape and unescape, as a parameter in a built command that is parsed
// back, and as numbers of different types. readEveryKey serves both the whole parser and each of
// its records. Where no result can be predicted the call is merely made; where one must hold,
// check aborts if it does not.
void check(bool condition) {
    if (!condition) std::abort();
}

void readEveryKey(ParameterParser& p) {
    for (uint32_t i = 0; i < p.paramCount(); ++i) {
        const std::string key(p.keyAt(i));
        uint64_t hint = i;
        (void)p.getString(key, hint);
        // The key is known to exist, so reading it as a string must succeed. The typed getters
        // below are not checked, as the value need not be a number.
        check(p.lastError() == 0);
        (void)p.getStringView(key, hint);
        (void)p.getUInt16(key, hint);
        (void)p.getUInt32(key, hint);
        (void)p.getInt32(key, hint);
        (void)p.getUInt64(key, hint);
        (void)p.getFloat(key, hint);
        (void)p.getDouble(key, hint);
        (void)p.getBool(key, hint);
        (void)p.getFlag(key, hint, true);
        (void)p.getOptionalUInt64(key);
        (void)p.getOptionalBool(key);
        (void)p.valueAt(i);
        (void)p.tokenAt(i);
        (void)p.flagAt(i);
    }
}

template <typename T>
void numberRoundTrip(const uint8_t* data, size_t size, int base) {
    std::error_code error;
    T value = strings::parse_number<T>(reinterpret_cast<const char*>(data), size, error, base);
    if (error) {
        // A failed parse must not leave a partial value behind.
        check(value == 0);
        return;
    }
    // Values are compared, not texts, because one number can be spelled in several ways; the
    // printed form must read back in the same base.
    const std::string text = strings::to_string(value, base);
    std::error_code again;
    check(strings::parse_number<T>(text.data(), text.size(), again, base) == value && !again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    ParameterParser parser;
    // Empty input is not parsed, and the record total below must then match the parser as
    // constructed.
    if (size != 0) check(parser.parse(input.data(), input.size()));
    readEveryKey(parser);
    CommandRecordList records(parser);
    uint32_t total = 0;
    while (ParameterParser* r = records.next()) {
        check(r->paramCount() != 0);  // groups are never empty
        total += r->paramCount();
        (void)r->recordText();
        readEveryKey(*r);
    }
    // The records must divide the parameters without loss or repetition: groups of 2, 1 and 1 need
    // a total of 4.
    check(total == parser.paramCount());

    // Any bytes survive escaping, and an escaped value never holds a separator.
    std::string scratch;
    // scratch is declared outside the call because the returned view may point into it.
    const std::string_view escaped = escapeCommandValue(input, scratch);
    check(escaped.find_first_of(" |\r\n") == std::string_view::npos);
    check(unescapeCommandValue(escaped) == input);
    (void)isValidCommandKey(input);
    std::string path(input);
    // The cap of 64 bounds the work on long paths with many components.
    for (int i = 0; i < 64 && !path.empty(); ++i) (void)popPathComponent(path);

    if (size != 0) {
        CommandBuilder builder(std::string_view("cmd"));
        builder.addParam("k", input, true);
        builder.nextGroup();
        builder.addParam("k", input, true);
        bool parsed = false;
        ParameterParser back(builder.toString(), parsed);
        check(parsed);
        CommandRecordList groups(back);
        check(groups.size() == 2);
        // Each turn takes the next record, so the value must survive in both groups, not only in
        // the first.
        for (int g = 0; g < 2; ++g) {
            uint64_t hint = 0;
            check(groups.next()->getString("k", hint) == input);
        }
    }

    // The mix of widths, signs and bases takes the same digits to different limits: 300 fits
    // uint16_t but not int8_t.
    numberRoundTrip<int8_t>(data, size, 10);
    numberRoundTrip<uint16_t>(data, size, 10);
    numberRoundTrip<int32_t>(data, size, 16);
    numberRoundTrip<int64_t>(data, size, 10);
    numberRoundTrip<uint64_t>(data, size, 16);
    std::error_code error;
    (void)strings::parse_number<float>(reinterpret_cast<const char*>(data), size, error, 10);
    (void)strings::parse_number<double>(reinterpret_cast<const char*>(data), size, error, 10);
    return 0;
}
