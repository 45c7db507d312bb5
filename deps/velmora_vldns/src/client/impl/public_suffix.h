// Where the registrable part of a host name begins: the longest run of trailing labels that the built-in
// table of public suffixes knows (rules of two or more labels; no wildcard or exception rules).
#pragma once

#include <cstddef>
#include <string>

namespace com::velmora::vldns {

// The longest trailing label sequence of `host` that is a path in the table, joined with '.'; empty when the
// last label is not a top-level label of the table. Matching is byte-wise and case-sensitive: pass a lower-case
// ASCII name. A trailing dot makes an empty last label, so the result is empty.
std::string public_suffix(const std::string& host);

namespace detail {
// The generated table (see tools/make_public_suffix_table.py for its layout).
extern const unsigned char kPublicSuffixTable[];
extern const size_t kPublicSuffixTableSize;
}  // namespace detail

}  // namespace com::velmora::vldns
