// Proof-of-work texts from a peer: an answer (or a puzzle inside one) of any bytes must be refused or
// accepted without a crash, and the counter test must agree with itself for any prefix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velmcrypto/src/base64.h"
#include "velmcrypto/src/pow/pow_puzzle.h"

using namespace com::velmora::velmcrypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const std::string encoded = base64_encode_to_string(std::vector<uint8_t>(data, data + size));
    // The input as an answer text, as the JSON inside an answer, and as the JSON of the puzzle token.
    pow::check_answer(raw, "id", 0, 1700000000);
    pow::check_answer(encoded, "id", 0, 1700000000);
    const std::string answer = "{\"counter\":0,\"token\":\"" + encoded + "\"}";
    pow::check_answer(base64_encode_to_string(std::vector<uint8_t>(answer.begin(), answer.end())), "id", 0,
                      1700000000);
    // A stopped solver reads nothing; a live one reads the text and is stopped at once.
    pow::Pow_Puzzle solver;
    if (solver.add_puzzle(encoded, 1, [](const std::string&, uint64_t) {})) solver.stop();
    if (size > 0) {
        const uint8_t security = data[0];
        const bool match = pow::counter_matches(raw, 7, security);
        if (match && security > 0 && !pow::counter_matches(raw, 7, static_cast<uint8_t>(security - 1))) __builtin_trap();
    }
    return 0;
}
