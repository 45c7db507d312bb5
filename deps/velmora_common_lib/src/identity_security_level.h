// The security level of an identity: leading zero bits of SHA-1(public key text + decimal counter), and the
// stoppable search for a counter that reaches a wanted level.
#pragma once

#include <cstdint>
#include <string>

namespace com::velmora {

// Level (0 to 160) of the digest of `public_key_text` followed by `counter` in decimal.
int32_t identity_security_level(const std::string& public_key_text, uint64_t counter);

// Whether that level is at least `target` (targets above 128 count as 128, negative ones as 0).
bool has_security_level(const std::string& public_key_text, uint64_t counter, int32_t target);

// Tries counters from `start_counter` (1 when it is 0) upward and returns the first that reaches `target`.
// When stop_security_level_search ends the search early, returns the best counter seen, which is never of a
// lower level than the start counter. Runs on the caller's thread; clears the stop request when it begins.
uint64_t improve_security_level(const std::string& public_key_text, uint64_t start_counter, int32_t target);

// The first counter from `start_counter` (1 when it is 0) upward that reaches `target`, found without regard
// to stop requests (and without clearing one): for searches whose result must reach the target, such as the
// level a new identity needs before any server accepts it.
uint64_t find_security_level_counter(const std::string& public_key_text, uint64_t start_counter, int32_t target);

// Asks every running search to return after its current counter. A request made before a search begins has no
// effect on it.
void stop_security_level_search();

}  // namespace com::velmora
