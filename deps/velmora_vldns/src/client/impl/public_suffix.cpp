#include "velmora_vldns/src/client/impl/public_suffix.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "velmora_common_lib/src/strings/split_join.h"

namespace com::velmora::vldns {

namespace {

constexpr uint8_t kBitsMask = 0x0F;
constexpr uint8_t kLastInChain = 0x80;
constexpr uint16_t kEmptyBucket = 0xFFFF;

uint32_t hash_label(unsigned function, std::string_view label)
{
    uint32_t h = 0;
    const size_t n = label.size();
    switch (function) {
    case 0:
        h = 5381;
        for (unsigned char c : label)
            h = h * 33 + c;
        break;
    case 1:
        h = 2166136261u;
        for (unsigned char c : label)
            h = (h ^ c) * 16777619u;
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            h = h * 31 + static_cast<unsigned char>(label[i]) + static_cast<uint32_t>(i + 1);
        break;
    default:
        for (size_t j = 0; j < n; ++j)
            h = h * 31 + static_cast<unsigned char>(label[n - 1 - j]) + static_cast<uint32_t>(j + 1);
        break;
    }
    return h;
}

// Reads the table with bounds checks, so a damaged table ends a lookup instead of reading past it.
struct Table {
    const unsigned char* bytes = detail::kPublicSuffixTable;
    size_t size = detail::kPublicSuffixTableSize;

    bool has(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    // Offset right behind the record's label (where its hash table starts), or 0 when the record is cut off.
    size_t table_of(size_t record) const
    {
        if (!has(record, 2) || !has(record + 2, bytes[record + 1]))
            return 0;
        return record + 2 + bytes[record + 1];
    }
    size_t bucket_count(size_t record) const
    {
        const unsigned bits = bytes[record] & kBitsMask;
        return bits == 0 ? 0 : size_t{1} << bits;
    }
};

}  // namespace

std::string public_suffix(const std::string& host)
{
    const Table table;
    const std::vector<std::string_view> labels = strings::split(host, '.', false);
    std::string result;
    size_t node = 0;
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        const size_t buckets = table.bucket_count(node);
        const size_t hash_table = table.table_of(node);
        if (buckets == 0 || hash_table == 0 || !table.has(hash_table, 2 * buckets))
            break;
        const unsigned function = (table.bytes[node] >> 4) & 3;
        const size_t bucket = hash_label(function, *label) & (buckets - 1);
        const uint16_t offset = static_cast<uint16_t>(table.bytes[hash_table + 2 * bucket] << 8 |
                                                      table.bytes[hash_table + 2 * bucket + 1]);
        if (offset == kEmptyBucket)
            break;
        size_t record = hash_table + 2 * buckets + offset;
        bool matched = false;
        for (;;) {
            const size_t label_end = table.table_of(record);
            if (label_end == 0)
                break;
            const size_t length = table.bytes[record + 1];
            if (length == label->size() &&
                (length == 0 || std::memcmp(table.bytes + record + 2, label->data(), length) == 0)) {
                matched = true;
                break;
            }
            if (table.bytes[record] & kLastInChain)
                break;
            record = label_end + 2 * table.bucket_count(record);
        }
        if (!matched)
            break;
        result = result.empty() ? std::string(*label) : std::string(*label) + "." + result;
        node = record;
    }
    return result;
}

}  // namespace com::velmora::vldns
