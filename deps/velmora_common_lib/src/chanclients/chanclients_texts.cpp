// ChanClients: the channel and client texts of the tree, channel paths and the debug dump.
#include <system_error>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/commandescaping.h"
#include "velmora_common_lib/src/strings/number.h"

namespace com::velmora {
namespace {

// Turns ids into text and back: a lookup by id hands over to the channel found, which builds its
// own text. Failed lookups are logged and answered with an empty string or an unchanged list,
// while path resolution answers 0 without logging. Paths run in both directions, from a channel up
// to its top-level ancestor and from a typed path down to an id.
const char* const kLogChannel = "ChanClients";

}  // namespace

std::string ChanClients::getChannelString(ChannelID id, uint64_t nowMs) const {
    Channel* channel = getChannel(id).get();
    if (channel == nullptr) {
        logging::logMessage("getChannelString() invalid ID", logging::LogLevel_ERROR, kLogChannel, 0);
        return {};
    }
    std::string text = channel->getCachedChannelString();
    unsigned int seconds = 0;
    // The suffix is added at read time because it changes with the clock. With nowMs 95000 and a
    // channel empty since 90000 it is " es=5"; an occupied channel, or nowMs 0, gets no suffix.
    if (nowMs != 0 && channel->getSecondsEmpty(nowMs, seconds)) {
        text += " es=" + std::to_string(static_cast<int32_t>(seconds));
    }
    return text;
}

std::string ChanClients::getChannelClientsString(ChannelID id) const {
    Channel* channel = getChannel(id).get();
    if (channel == nullptr) {
        logging::logMessage("getChannelClientsString() invalid ID", logging::LogLevel_ERROR, kLogChannel, 0);
        return {};
    }
    return channel->getClientsString();
}

void ChanClients::getChannelPathList(ChannelID id, std::vector<ChannelID>& path) const {
    if (!path.empty()) {
        logging::logMessage("getChannelPathList() got a list that is not empty", logging::LogLevel_CRITICAL,
                            kLogChannel, 0);
    }
    Channel* channel = getChannel(id).get();
    if (channel == nullptr) {
        logging::logMessage("getChannelPathList() channel does not exist", logging::LogLevel_ERROR, kLogChannel, 0);
        return;
    }
    path.push_back(id);
    // The list runs from the channel upwards, e.g. 12, 7, 3 for channel 12 below 7 below top-level
    // 3. The root is left out because getParentChannel() answers an empty reference for a
    // top-level channel.
    for (Channel_Ptr_Strong ancestor = channel->getParentChannel().lock(); ancestor;
         ancestor = ancestor->getParentChannel().lock()) {
        path.push_back(ancestor->getChannelID());
    }
}

ChannelID ChanClients::getChannelIDFromPath(const std::string& path) const {
    // "/12" is read as the decimal id 12 and checked against the map; "/0" gives 0, since the map
    // does not hold id 0. A lone "/" is too short for this branch and is treated as a name.
    if (path.size() > 1 && path[0] == '/') {
        std::error_code ec;
        const uint64_t id = strings::parse_number<uint64_t>(path.data() + 1, path.size() - 1, ec, 10);
        if (ec) return 0;
        std::lock_guard<std::mutex> lock(m_channelMutex);
        return m_channel_container.contains(id) ? id : 0;
    }
    std::string rest = path;
    const std::string first = popPathComponent(rest);
    Channel* current = getChannel(m_pRootChannel->get()->getSubChannelIDByName(first)).get();
    if (current == nullptr) return 0;
    while (!rest.empty()) {
        const std::string component = popPathComponent(rest);
        Channel* next = getChannel(current->getSubChannelIDByName(component)).get();
        // An unknown component after the first ends the search at the deepest channel found:
        // "a/b/x" without an x gives the id of b. An unknown first component gives 0 instead.
        if (next == nullptr) break;
        current = next;
    }
    return current->getChannelID();
}

std::string ChanClients::dumpChanClients() const {
    std::string text = "ChanClients\n";
    const auto topLevel = m_pRootChannel->get()->subChannels();
    for (const auto& [id, ref] : topLevel) {
        if (Channel* channel = ref.withFlag(true).get()) text += channel->dumpTree(2);
    }
    return text;
}

}  // namespace com::velmora
