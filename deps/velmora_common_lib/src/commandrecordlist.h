// One record per "|"-separated group of a parsed command, handed out in order, so that a handler can walk
// the groups. Records share the parser's text and parameter buffers and answer only for their own group.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "velmora_common_lib/src/parameterparser.h"

namespace com::velmora {

class CommandRecordList {
public:
    CommandRecordList() = default;
    // Records of the groups of `parser` (which may be destroyed afterwards).
    explicit CommandRecordList(const ParameterParser& parser);
    // Parses `command` first.
    explicit CommandRecordList(std::string_view command);

    // Drops the current records, builds them from `parser` and puts the cursor on the first one.
    void assign(const ParameterParser& parser);

    size_t size() const { return m_Records.size(); }
    // The record at the cursor, advancing it; null once every record was handed out. The record belongs to
    // this list.
    ParameterParser* next();

private:
    std::vector<ParameterParser> m_Records;
    size_t m_Cursor = 0;
};

// The groups of a parsed command in order through one record that is moved on to the next group at each
// step: for a walk that is done with a group when it asks for the next, where a long list then costs
// neither a record per group nor a reference count per group.
class CommandGroupCursor {
public:
    // The groups of `parser` (which may be destroyed afterwards).
    explicit CommandGroupCursor(const ParameterParser& parser);
    CommandGroupCursor(const CommandGroupCursor&) = delete;
    CommandGroupCursor& operator=(const CommandGroupCursor&) = delete;

    size_t size() const { return m_Groups ? m_Groups->size() : 0; }
    // The record, now covering the next group (its error cleared), or null once every group was handed out.
    // The record belongs to the cursor.
    ParameterParser* next() {
        if (m_Cursor >= size()) return nullptr;
        const ParameterParser::MultiParamData& g = (*m_Groups)[m_Cursor++];
        m_Record.m_TextStart = g.textOffset;
        m_Record.m_TextLength = g.textLength;
        m_Record.m_FirstParam = g.firstParam;
        m_Record.m_ParamCount = g.paramCount;
        m_Record.m_LastError = 0;
        return &m_Record;
    }

private:
    std::shared_ptr<const std::vector<ParameterParser::MultiParamData>> m_Groups;
    ParameterParser m_Record;
    size_t m_Cursor = 0;
};

// The first parameter group of a parsed command (the command word standing as its first parameter): where the
// values a command carries once are read, so that a later group can neither supply nor replace them. A record
// of one group (which knows no groups of its own) is that group.
class CommandFirstGroup {
public:
    explicit CommandFirstGroup(const ParameterParser& command)
        : m_cursor(command), m_first(m_cursor.next()), m_whole(m_first ? ParameterParser() : command) {}
    CommandFirstGroup(const CommandFirstGroup&) = delete;
    CommandFirstGroup& operator=(const CommandFirstGroup&) = delete;

    ParameterParser& operator*() { return m_first ? *m_first : m_whole; }
    ParameterParser* operator->() { return &**this; }

private:
    CommandGroupCursor m_cursor;
    ParameterParser* m_first;
    ParameterParser m_whole;
};

}  // namespace com::velmora
