// Punycode (the Bootstring encoding of RFC 3492) between code points and the ASCII form of one label.
#pragma once

#include <cstddef>
#include <cstdint>

namespace com::velmora::strings {

// Results of punycode_encode and punycode_decode.
enum punycode_status : int {
    punycode_success = 0,
    punycode_bad_input = 1,   // input is malformed
    punycode_big_output = 2,  // output would exceed the room given
    punycode_overflow = 3,    // input needs wider integers to process
};

// Encodes `input_length` code points. `case_flags` must be null: basic code points are copied as they are and
// digits are written in lower case. On entry `*output_length` is the room of `output` in characters, on
// success it holds the characters written (no terminator is added).
punycode_status punycode_encode(size_t input_length, const uint32_t* input, const unsigned char* case_flags,
                                size_t* output_length, char* output);

// Decodes `input_length` characters (digit letters in either case). On entry `*output_length` is the room of
// `output` in code points, on success it holds the code points written. `case_flags` must be null. The code
// points are not checked for validity.
punycode_status punycode_decode(size_t input_length, const char* input, size_t* output_length, uint32_t* output,
                                unsigned char* case_flags);

}  // namespace com::velmora::strings
