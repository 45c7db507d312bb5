#include "velmora_common_lib/src/commandbuilder.h"

#include <cstring>
#include <utility>

#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora {

CommandBuilder::CommandBuilder(std::string_view command) { addToken(command); }

CommandBuilder::CommandBuilder(const CommandBuilder& other) { copyFrom(other); }

CommandBuilder::CommandBuilder(CommandBuilder&& other) noexcept
    : m_CharCount(std::exchange(other.m_CharCount, 0)), m_Blocks(std::move(other.m_Blocks)) {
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
    m_Blocks.swap(other.m_Blocks);
}

void CommandBuilder::clear() {
    m_Blocks.clear();
    m_CharCount = 0;
}

void CommandBuilder::reset(std::string_view command) {
    clear();
    addToken(command);
}

void CommandBuilder::reserve(uint64_t n) {
    while (capacity() < m_CharCount + n) m_Blocks.push_back(std::make_unique<char[]>(kBlockSize));
}

bool CommandBuilder::separatorDue() const { return m_CharCount != 0 && lastByte() != '|'; }

void CommandBuilder::write(const char* data, uint64_t n) {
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

void CommandBuilder::addParam(std::string_view key, std::string_view value, bool escape) {
    if (value.data() == nullptr || value.empty()) {
        addToken(key);
        return;
    }
    std::string scratch;
    if (escape) value = escapeCommandValue(value, scratch);
    const bool blank = separatorDue();
    reserve(key.size() + value.size() + 1 + (blank ? 1 : 0));
    if (blank) write(" ", 1);
    write(key.data(), key.size());
    write("=", 1);
    write(value.data(), value.size());
}

void CommandBuilder::addParam(std::string_view key, uint16_t value) { addParam(key, strings::to_string(value, 10), false); }
void CommandBuilder::addParam(std::string_view key, uint32_t value) { addParam(key, strings::to_string(value, 10), false); }
void CommandBuilder::addParam(std::string_view key, int32_t value) { addParam(key, strings::to_string(value, 10), false); }
void CommandBuilder::addParam(std::string_view key, uint64_t value) { addParam(key, strings::to_string(value, 10), false); }
void CommandBuilder::addParam(std::string_view key, float value) { addParam(key, strings::to_string(value), false); }
void CommandBuilder::addParam(std::string_view key, double value) { addParam(key, strings::to_string(value), false); }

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

std::string CommandBuilder::toString() const {
    uint64_t end = m_CharCount;
    while (end != 0 && at(end - 1) == '|') --end;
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

char CommandBuilder::lastByte() const { return m_CharCount == 0 ? '\0' : at(m_CharCount - 1); }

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
