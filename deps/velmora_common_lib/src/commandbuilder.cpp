#include "velmora_common_lib/src/commandbuilder.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora {

CommandBuilder::CommandBuilder(std::string_view command) { addToken(command); }

CommandBuilder::CommandBuilder(const CommandBuilder& other) { copyFrom(other); }

CommandBuilder::CommandBuilder(CommandBuilder&& other) noexcept
    : m_CharCount(std::exchange(other.m_CharCount, 0)),
      m_EndsWithBar(std::exchange(other.m_EndsWithBar, false)),
      m_Blocks(std::move(other.m_Blocks)) {
    other.m_Blocks.clear();
}

CommandBuilder& CommandBuilder::operator=(const CommandBuilder& other) {
    if (this != &other) {
        clear();
        copyFrom(other);
    }
    return *this;
}

CommandBuilder& CommandBuilder::operator=(CommandBuilder&& other) noexcept {
    if (this != &other) {
        CommandBuilder taken(std::move(other));
        swap(taken);
    }
    return *this;
}

void CommandBuilder::swap(CommandBuilder& other) noexcept {
    std::swap(m_CharCount, other.m_CharCount);
    std::swap(m_EndsWithBar, other.m_EndsWithBar);
    m_Blocks.swap(other.m_Blocks);
}

void CommandBuilder::clear() {
    m_Blocks.clear();
    m_CharCount = 0;
    m_EndsWithBar = false;
}

void CommandBuilder::reset(std::string_view command) {
    clear();
    addToken(command);
}

void CommandBuilder::reserve(uint64_t n) {
    // Left uninitialised: no byte of a block is read before it was written.
    while (capacity() < m_CharCount + n) m_Blocks.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
}

void CommandBuilder::write(const char* data, uint64_t n) {
    if (n != 0) m_EndsWithBar = data[n - 1] == '|';
    uint64_t offset = m_CharCount % kBlockSize;
    if (n <= kBlockSize - offset) {
        // The common case: a short item that fits the current block. A byte loop beats a memcpy call here.
        char* dst = m_Blocks[m_CharCount / kBlockSize].get() + offset;
        if (n <= 16) {
            for (uint64_t i = 0; i < n; ++i) dst[i] = data[i];
        } else {
            std::memcpy(dst, data, n);
        }
        m_CharCount += n;
        return;
    }
    while (n != 0) {
        offset = m_CharCount % kBlockSize;
        const uint64_t chunk = std::min<uint64_t>(n, kBlockSize - offset);
        std::memcpy(m_Blocks[m_CharCount / kBlockSize].get() + offset, data, chunk);
        m_CharCount += chunk;
        data += chunk;
        n -= chunk;
    }
}

void CommandBuilder::copyFrom(const CommandBuilder& other) {
    // Called on an empty builder (or appending): copy block by block.
    const uint64_t n = other.m_CharCount;
    reserve(n);
    for (uint64_t done = 0; done < n;) {
        const uint64_t chunk = std::min<uint64_t>(n - done, kBlockSize);
        write(other.m_Blocks[done / kBlockSize].get(), chunk);
        done += chunk;
    }
}

void CommandBuilder::addToken(std::string_view token) {
    if (token.data() == nullptr || token.empty()) return;
    const bool blank = separatorDue();
    reserve(token.size() + (blank ? 1 : 0));
    if (blank) write(" ", 1);
    write(token.data(), token.size());
}

namespace {

// Keys and values are mostly short: up to 32 bytes go as two word copies that may overlap (a memcpy call or
// a byte loop costs more for them).
template <size_t W>
inline void copyEnds(const char* from, size_t n, char* to) {
    char head[W], tail[W];
    std::memcpy(head, from, W);
    std::memcpy(tail, from + n - W, W);
    std::memcpy(to, head, W);
    std::memcpy(to + n - W, tail, W);
}

inline char* copyShort(std::string_view text, char* out) {
    const size_t n = text.size();
    const char* from = text.data();
    if (n >= 16) {
        if (n > 32) {
            std::memcpy(out, from, n);
        } else {
            copyEnds<16>(from, n, out);
        }
    } else if (n >= 8) {
        copyEnds<8>(from, n, out);
    } else if (n >= 4) {
        copyEnds<4>(from, n, out);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = from[i];
    }
    return out + n;
}

}  // namespace

char* CommandBuilder::beginParam(std::string_view key, uint64_t valueRoom) {
    const bool blank = separatorDue();
    const uint64_t offset = m_CharCount % kBlockSize;
    const uint64_t room = std::min<uint64_t>(capacity() - m_CharCount, kBlockSize - offset);
    if ((blank ? 1 : 0) + key.size() + 1 + valueRoom > room) return nullptr;
    char* const start = m_Blocks[m_CharCount / kBlockSize].get() + offset;
    char* out = start;
    if (blank) *out++ = ' ';
    out = copyShort(key, out);
    *out++ = '=';
    m_CharCount += static_cast<uint64_t>(out - start);
    return out;
}

void CommandBuilder::addParam(std::string_view key, std::string_view value, bool escape) {
    if (value.data() == nullptr || value.empty()) {
        addToken(key);
        return;
    }
    // The common case: the whole parameter fits the room left in the current block, even fully escaped, and
    // is written there directly, escaping on the way.
    if (char* out = beginParam(key, (escape ? 2 : 1) * value.size())) {
        if (escape) {
            endParam(out, escapeCommandValueInto(value, out));  // an escaped value never ends in "|"
        } else {
            endParam(out, copyShort(value, out));
            m_EndsWithBar = value.back() == '|';
        }
        return;
    }
    const bool blank = separatorDue();
    std::string scratch;
    if (escape) value = escapeCommandValue(value, scratch);
    reserve(key.size() + value.size() + 1 + (blank ? 1 : 0));
    if (blank) write(" ", 1);
    write(key.data(), key.size());
    write("=", 1);
    write(value.data(), value.size());
}

namespace {

// A real number written as strings::to_string writes it, without the string.
template <typename T>
void addReal(CommandBuilder& builder, std::string_view key, T value) {
    char buffer[strings::kMaxRealTextLength];
    const char* end = strings::write_real(buffer, value);
    builder.addParam(key, std::string_view(buffer, static_cast<size_t>(end - buffer)), false);
}

}  // namespace

// As strings::to_string writes it: std::to_chars, at most 20 bytes.
template <typename T>
void CommandBuilder::addDecimal(std::string_view key, T value) {
    constexpr size_t kLongest = 20;
    if (char* out = beginParam(key, kLongest)) {
        endParam(out, std::to_chars(out, out + kLongest, value, 10).ptr);
        return;
    }
    char buffer[kLongest];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 10);
    addParam(key, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)), false);
}

void CommandBuilder::addParam(std::string_view key, uint16_t value) { addDecimal(key, value); }
void CommandBuilder::addParam(std::string_view key, uint32_t value) { addDecimal(key, value); }
void CommandBuilder::addParam(std::string_view key, int32_t value) { addDecimal(key, value); }
void CommandBuilder::addParam(std::string_view key, uint64_t value) { addDecimal(key, value); }
void CommandBuilder::addParam(std::string_view key, float value) { addReal(*this, key, value); }
void CommandBuilder::addParam(std::string_view key, double value) { addReal(*this, key, value); }

void CommandBuilder::nextGroup() {
    reserve(1);
    write("|", 1);
}

void CommandBuilder::append(const CommandBuilder& other) {
    // Take the length first: `other` may be this builder, and the blank would otherwise be copied too.
    const uint64_t n = other.m_CharCount;
    const bool blank = separatorDue();
    reserve(n + (blank ? 1 : 0));
    if (blank) write(" ", 1);
    // Blocks never move, so reading from `other` while this builder grows is safe even when they are the same.
    for (uint64_t done = 0; done < n;) {
        const uint64_t chunk = std::min<uint64_t>(n - done, kBlockSize - done % kBlockSize);
        write(other.m_Blocks[done / kBlockSize].get() + done % kBlockSize, chunk);
        done += chunk;
    }
}

uint64_t CommandBuilder::textSize() const {
    uint64_t end = m_CharCount;
    while (end != 0 && at(end - 1) == '|') --end;
    return end;
}

void CommandBuilder::copyText(char* out) const {
    const uint64_t end = textSize();
    for (uint64_t done = 0; done < end;) {
        const uint64_t chunk = std::min<uint64_t>(end - done, kBlockSize);
        std::memcpy(out + done, m_Blocks[done / kBlockSize].get(), chunk);
        done += chunk;
    }
}

std::string CommandBuilder::toString() const {
    const uint64_t end = textSize();
    std::string out;
    out.reserve(end);
    for (uint64_t done = 0; done < end;) {
        const uint64_t chunk = std::min<uint64_t>(end - done, kBlockSize);
        out.append(m_Blocks[done / kBlockSize].get(), chunk);
        done += chunk;
    }
    return out;
}

bool CommandBuilder::isBare() const { return findFirstOf(std::string_view(" |\0", 3)) < 0; }

void CommandBuilder::putByte(char c) {
    reserve(1);
    write(&c, 1);
}



int64_t CommandBuilder::find(char c, uint64_t from) const {
    for (uint64_t i = from; i < m_CharCount; ++i)
        if (at(i) == c) return static_cast<int64_t>(i);
    return -1;
}

int64_t CommandBuilder::findFirstOf(std::string_view set, uint64_t from) const {
    for (uint64_t i = from; i < m_CharCount; ++i)
        if (set.find(at(i)) != std::string_view::npos) return static_cast<int64_t>(i);
    return -1;
}

int64_t CommandBuilder::findFirstNotOf(char c, uint64_t from) const {
    for (uint64_t i = from; i < m_CharCount; ++i)
        if (at(i) != c) return static_cast<int64_t>(i);
    return -1;
}

}  // namespace com::velmora
