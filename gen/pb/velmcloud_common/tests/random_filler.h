// Fills any generated message through reflection with values that test a decoder: edge numbers, multi-byte
// UTF-8, set but empty sub-messages, each oneof case, duplicate elements, enum numbers an open enum does not
// list, and, written as extra wire records, unknown fields of every wire type, packed fields given unpacked (and
// the other way round), a map key twice, unlisted numbers for closed enums and proto3 defaults written out.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <random>
#include <string>

namespace velmcloud_pb_test {

class Random_Filler {
public:
    explicit Random_Filler(uint64_t seed) : m_rng(seed) {}

    // Fills `message` (expected empty) for case number `case_index`: a oneof holds member
    // (case_index + depth) modulo (members + 1), the last choice leaving it unset.
    void fill(google::protobuf::Message& message, int case_index, int depth = 0);

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    void set_value(google::protobuf::Message& message, const google::protobuf::FieldDescriptor* field, bool add);
    int enum_number(const google::protobuf::FieldDescriptor* field);
    std::string text();
    std::string bytes();
    void add_unknown(google::protobuf::UnknownFieldSet& set, const google::protobuf::Descriptor* type, int depth);
    void add_wire_tricks(google::protobuf::Message& message);

    std::mt19937_64 m_rng;
};

// True when `field` is an enum field that keeps only listed numbers (a proto2 message's enum field).
bool enum_is_closed(const google::protobuf::FieldDescriptor* field);

}  // namespace velmcloud_pb_test
