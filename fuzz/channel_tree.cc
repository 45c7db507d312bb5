// Fuzz target for the channel and client tree: a byte string is read as a sequence of server-driven
// operations (channels added, edited, deleted and moved; clients entering, changing, moving, leaving and
// muting), on small id ranges so that collisions are frequent. After every operation the tree's invariants
// are checked: display-order chains, names, parent links, client lists, nicknames and counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "velmora_common_lib/src/chanclients/chanclients.h"
#include "velmora_common_lib/src/variables_groups.h"

using namespace com::velmora;

namespace {

// Turns each four bytes of input into one operation on the tree: an opcode and three operands,
// from which channelProps and clientProps build the properties. The clock advances before the
// operation, and checkTree goes over the whole tree after it, with checkContainer recursing down
// the sibling chains. Results of the operations are ignored, so a refused one must leave the tree
// just as consistent as one that succeeds. The first mismatch aborts in require.
class Stepping_Clock final : public Model_Clock {
public:
    uint64_t nowNs() const override { return m_now; }
    void step(uint64_t ns) { m_now += ns; }

private:
    // Nanoseconds, starting at one second. Only step moves it, so an input replays with the same
    // times.
    uint64_t m_now = 1'000'000'000;
};

void require(bool condition) {
    if (!condition) std::abort();
}

const char* const kNames[] = {"A", "B", "C", "Lobby", "A/B", "", "x y", "A"};

// An add always sets name and order, while an edit sets them only if bits 0 and 4 of a ask for it.
// For an edit with a = 0x13 both are set, and the name is index (0x13 >> 1) % 8 = 1, "B".
Variables channelProps(uint8_t a, uint8_t b, bool forEdit) {
    Variables v(channelPrototype());
    if (!forEdit || (a & 1)) v.setVariableAsString(CHANNEL_NAME, std::string(kNames[(a >> 1) % 8]));
    if (!forEdit || (a & 0x10)) v.setVariableAsUInt64(CHANNEL_ORDER, b % 34);
    // One operand decides whether the flag is present and the other its value, so a flag can be
    // absent, false or true.
    if (b & 0x40) v.setVariableAsBool(CHANNEL_FLAG_PERMANENT, (a & 0x20) != 0);
    if (b & 0x80) v.setVariableAsBool(CHANNEL_FLAG_SEMI_PERMANENT, (a & 0x40) != 0);
    if ((a & 0x80) && (b & 0x20)) v.setVariableAsBool(CHANNEL_FLAG_DEFAULT, true);
    return v;
}

Variables clientProps(uint8_t a, bool forEdit) {
    Variables v(clientPrototype());
    // Twelve nicknames for twenty possible client ids make clashes likely.
    v.setVariableAsString(CLIENT_NICKNAME, "nick" + std::to_string(a % 12));
    if (!forEdit) v.setVariableAsString(CLIENT_UNIQUE_IDENTIFIER, std::string("uid"));
    if (forEdit && (a & 0x80)) v.setVariableAsUInt(CLIENT_TYPE, 1);
    return v;
}

void checkContainer(ChanClients& tree, const Channel& container, std::set<ChannelID>& seen) {
    std::set<ChannelID> chained;
    ChannelID previous = 0;
    Channel* prevChannel = nullptr;
    // Each channel's order must be the id of the sibling before it, and 0 for the first: a chain
    // 5, 2, 9 carries the orders 0, 5, 2.
    for (Channel* c = container.firstChannel().get(); c != nullptr; c = c->getNextSibling().get()) {
        // Also ends the walk if the chain loops, since a repeated id cannot be inserted again.
        require(chained.insert(c->getChannelID()).second);
        require(c->getVariableAsUInt64(CHANNEL_ORDER) == previous);
        require(c->getPrevSibling().get() == prevChannel);
        require(container.getSubChannelIDByName(c->getVariableAsString(CHANNEL_NAME)) == c->getChannelID());
        require(c->getParentContainer().get() == &container);
        require(tree.getChannel(c->getChannelID()).get() == c);
        // seen spans the whole tree, so a channel hanging under two containers is caught even if
        // each chain is sound by itself.
        require(seen.insert(c->getChannelID()).second);
        previous = c->getChannelID();
        prevChannel = c;
        checkContainer(tree, *c, seen);
    }
    // Catches a child that the container lists but the chain does not reach.
    require(chained.size() == container.subChannels().size());
}

void checkTree(ChanClients& tree) {
    std::set<ChannelID> seen;
    checkContainer(tree, *tree.getRootChannel().get(), seen);
    // The root is not put into seen, so the tree's count must leave it out too.
    require(seen.size() == tree.getChannelCount());
    std::vector<uint16_t> clients;
    uint64_t count = 0;
    tree.getClientIDList(clients, count);
    require(count == tree.getClientCount());
    uint64_t listed = 0;
    for (ChannelID id : seen) listed += tree.getChannel(id).get()->getChannelClientCount();
    // A client listed in two channels, or in none, makes this sum differ from the total.
    require(listed == count);
    for (uint16_t id : clients) {
        Client* client = tree.find_client(id).get();
        Channel* channel = tree.getChannel(client->getClientChannelID()).get();
        require(channel != nullptr && channel->channelClients().count(id) == 1);
        require(tree.isNicknameInUse(client->getVariableAsString(CLIENT_NICKNAME)));
    }
    // An id of 0 means there is no default channel to check.
    if (tree.getDefaultChannelID() != 0) {
        Channel* def = tree.getChannel(tree.getDefaultChannelID()).get();
        require(def != nullptr && def->isDefault());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Stepping_Clock clock;
    ChanClients tree(1, clock);
    // One to three leftover bytes are ignored, which keeps data[i + 3] within the input.
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t op = data[i], a = data[i + 1], b = data[i + 2], c = data[i + 3];
        // The range includes 0, so operations also meet the zero id.
        const ChannelID id = a % 33, other = b % 33;
        const uint16_t clid = static_cast<uint16_t>(a % 20);
        clock.step(uint64_t{c} * 10'000'000'000ull);  // up to 42 minutes a step: ids get purged too
        switch (op % 11) {
            case 0: tree.addChannel(id, other, channelProps(c, b, false), c & 1 ? 0 : c); break;
            case 1: tree.editChannel(id, channelProps(c, b, true)); break;
            case 2: tree.delChannel(id); break;
            case 3: tree.moveChannel(id, other, static_cast<ChannelID>(c % 34)); break;
            // An odd c requests a particular id, marked by the flag; an even c passes 0 instead.
            case 4: tree.addClient(c & 1 ? uint32_t{clid} | ChanClients::kGivenClientIDFlag : 0u, other, clientProps(c, false)); break;
            case 5: tree.editClient(clid, clientProps(c, true)); break;
            case 6: tree.delClient(clid); break;
            case 7: tree.moveClient(clid, other); break;
            case 8: {
                std::vector<uint16_t> notFound;
                tree.addMutedClients(clid, {static_cast<uint16_t>(b % 20), static_cast<uint16_t>(c % 20)}, notFound);
                break;
            }
            case 9: tree.removeMutedClients(clid, {static_cast<uint16_t>(b % 20)}); break;
            case 10: {
                tree.checkClientMove(clid, other, c & 1);
                // The three operands serve again as raw path bytes, which may include zero bytes.
                std::string path(reinterpret_cast<const char*>(data + i + 1), 3);
                tree.getChannelIDFromPath(path);
                tree.getChannelString(id, clock.nowMs());
                break;
            }
        }
        checkTree(tree);
    }
    return 0;
}
