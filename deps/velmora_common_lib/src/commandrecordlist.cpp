#include "velmora_common_lib/src/commandrecordlist.h"

namespace com::velmora {

CommandRecordList::CommandRecordList(const ParameterParser& parser) { assign(parser); }

CommandRecordList::CommandRecordList(std::string_view command) {
    ParameterParser parser;
    // A length of 0 would make the parser measure a NUL-terminated text; a view need not have one.
    if (!command.empty()) parser.parse(command.data(), command.size());
    assign(parser);
}

void CommandRecordList::assign(const ParameterParser& parser) {
    m_Records.clear();
    m_Cursor = 0;
    const auto& groups = parser.groups();
    m_Records.reserve(groups.size());
    for (const auto& g : groups) {
        ParameterParser& r = m_Records.emplace_back();
        r.m_Text = parser.m_Text;
        r.m_Params = parser.m_Params;
        r.m_TextStart = g.textOffset;
        r.m_TextLength = g.textLength;
        r.m_FirstParam = g.firstParam;
        r.m_ParamCount = g.paramCount;
    }
}

ParameterParser* CommandRecordList::next() {
    if (m_Cursor >= m_Records.size()) return nullptr;
    return &m_Records[m_Cursor++];
}

CommandGroupCursor::CommandGroupCursor(const ParameterParser& parser) : m_Groups(parser.m_Groups) {
    m_Record.m_Text = parser.m_Text;
    m_Record.m_Params = parser.m_Params;
}

}  // namespace com::velmora
