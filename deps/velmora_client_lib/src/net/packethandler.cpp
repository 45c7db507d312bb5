/*
 * Drives the client's half of the INIT exchange from two sides: inINITPacket reacts to server
 * steps and onTimer resends or gives up. m_LastInitPacket is the state they share: null means no
 * exchange is running, otherwise its step number decides which server step is acceptable next. The
 * usual paths are 0, 2, 4 with an RSA puzzle and 0, 6, 8 with a proof of work, the server's odd
 * steps lying between. addServerConnection has to come before startINIT, because without a
 * connection sendINITPacket sends and records nothing. finishINIT and reportConnectFailure both
 * end the exchange by clearing that packet.
 */
#include "velmora_client_lib/src/net/packethandler.h"

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/encryption/rsa_puzzle.h"
#include "velmora_common_lib/src/version_store.h"

namespace com::velmora {

namespace {

constexpr const char* kChannel = "PktHandler";
// One budget per startINIT, shared by restart steps, raised puzzle levels and returns to step 1.
// The sixth such packet is ignored, and the exchange then runs into its time-out unless another
// packet moves it on.
constexpr int32_t kMaxInitRestarts = 5;
// Milliseconds allowed per step, counted from m_StepSentTime. Resends don't move that time, so
// they can't prolong a step.
constexpr uint64_t kStepTimeout = 5000;
constexpr int32_t kPowSearchJobs = 6;
constexpr size_t kMaxCommandPacketSize = 4096;
constexpr int32_t kErrorHandshakeFailed = 1806;
constexpr int32_t kErrorFailedConnectionInitialisation = 1797;
constexpr int32_t kErrorConnectionLost = 1793;

// The library's build number; initVersion turns it into the INIT version field (1 for a build without a
// recorded build time).
uint64_t defaultBuildNumber() { return static_cast<uint64_t>(stored_build_time()); }

// rfind with position 0 can match only at the start of the text, so the rest is not searched.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

PacketHandler::PacketHandler(I_UDP_Packet_Sender* udp, SCBody* body, SCBody_Pending_Connection_Limiter* limiter,
                             uint64_t serverId, Options options)
    : PacketHandler_Base(udp, body, limiter, serverId, options.clocks),
      m_BuildNumber(options.buildNumber.value_or(defaultBuildNumber())),
      m_MaxPowSecurity(options.maxPowSecurity.value_or(DEFAULT_MAX_POW_SECURITY)) {
    // Last, because the timer may call onTimer at once and that reads the INIT members, which are
    // all built by now.
    start();
}

PacketHandler::~PacketHandler() {
    // The timer goes first, so that no tick can resend or report a failure while the rest is taken
    // down.
    stop();
    {
        std::lock_guard lock(m_InitLock);
        *m_PuzzleCancel = true;
    }
    // Called with m_InitLock released: the search's callback takes that lock in sendINITPacket, so
    // waiting here for a callback while holding it would hang.
    m_PowPuzzle.stop();
}

void PacketHandler::addServerConnection(const VL_Endpoint_Both& address, std::shared_ptr<GenericSocketData> socketData) {
    std::lock_guard lock(m_ConnectionLock);
    VL_ASSERT(m_AcceptedConnection.empty(), kChannel);
    VL_ASSERT(address.m_type == VL_Endpoint_Both::Val_Type::VT_UDP, kChannel);
    // The key stays 1 for the connection's whole life. setClientID changes the id inside the
    // connection but not the key it is found under.
    m_AcceptedConnection[1] = std::make_shared<Connection>(1, std::move(socketData), address, clock());
}

std::shared_ptr<Connection> PacketHandler::getConnection(uint16_t, const VL_Endpoint_Both&) { return findConnection(1); }

void PacketHandler::dropConnection(uint16_t clientId) {
    std::shared_ptr<Connection> released;  // destroyed outside the lock
    // Declared after `released`, so it is unlocked first on return and only then can the
    // connection's destructor run. Swapping the two lines would run that destructor under
    // m_ConnectionLock.
    std::lock_guard lock(m_ConnectionLock);
    auto it = m_AcceptedConnection.find(clientId);
    if (it == m_AcceptedConnection.end()) return;
    released = std::move(it->second);
    m_AcceptedConnection.erase(it);
}

int32_t PacketHandler::setClientID(const VL_Endpoint_Both& endpoint, uint16_t clientId, bool keepVoiceTrailer,
                                   bool allowCompression) {
    std::shared_ptr<Connection> connection = getConnection(clientId, endpoint);
    if (!connection) return kErrorConnectionLost;
    // A server may send an id of 0 or a second id: that ends this connection, not the process.
    if (const int32_t result = connection->setClientID(clientId); result != 0) return result;
    // The two options are set only once the id has been accepted; a refused id leaves the
    // connection's options untouched.
    if (keepVoiceTrailer) connection->setVoiceTrailerAccepted();
    if (allowCompression) connection->setCommandCompressionAccepted();
    return 0;
}

// ---- INIT exchange ---------------------------------------------------------------------------------------

void PacketHandler::startINIT(const std::string& command, uint32_t seed, const std::vector<int32_t>& ciphers) {
    std::unique_lock lock(m_InitLock);
    m_InitCommand = command;
    m_PuzzleLevel = 0;
    // createINITStart increments before use: with seed 41 the first step 0 carries 42 and its
    // first resend 43.
    m_InitCounter = seed;
    m_InitTimestamp = static_cast<uint32_t>(clock()->now_seconds());
    m_InitRestarts = 0;
    m_ClientCiphers = 0;
    // Builds a bit set from cipher numbers: the list {0, 1} gives 1 | 2 = 3. Other numbers and
    // duplicates change nothing. An empty list gives 0, which fails as soon as the server's cipher
    // step arrives.
    for (int32_t cipher : ciphers)
        if (cipher == AES_128 || cipher == AES_256) m_ClientCiphers |= static_cast<uint16_t>(1u << cipher);
    // Replaces what a server offered in an earlier exchange, until step 1 of this one brings the
    // real set.
    m_ServerCiphers = INIT1_CIPHER_AES_128;
    m_PuzzleStepTaken = 0;
    abandonPuzzles();  // a puzzle of an earlier exchange is of no use any more
    // createINITStart releases the lock it is given, so the packet is sent without m_InitLock
    // held.
    sendINITPacket(createINITStart(std::move(lock)));
}

void PacketHandler::finishINIT() {
    std::lock_guard lock(m_InitLock);
    m_LastInitPacket.reset();
    abandonPuzzles();
}

void PacketHandler::abandonPuzzles() {
    *m_PuzzleCancel = true;
    // A new mark rather than the old one set back to false: a solver that has not yet looked at
    // its mark would otherwise miss the cancellation and carry on. Solvers keep the old mark alive
    // through their own shared_ptr.
    m_PuzzleCancel = std::make_shared<std::atomic<bool>>(false);
}

std::unique_ptr<OutgoingINITPacket> PacketHandler::makeStep(uint8_t step, const std::string& data) const {
    return std::make_unique<OutgoingINITPacket>(0, step, reinterpret_cast<const uint8_t*>(data.data()),
                                                static_cast<uint32_t>(data.size()), m_BuildNumber);
}

// Each call uses up a counter value, so a resent step 0 differs from the one before it, while the
// timestamp stays that of startINIT.
std::unique_ptr<OutgoingINITPacket> PacketHandler::createINITStart(std::unique_lock<std::recursive_mutex> lock) {
    ++m_InitCounter;
    const std::string data = initStep0Data(m_InitTimestamp, m_InitCounter);
    lock.unlock();
    return makeStep(0, data);
}

void PacketHandler::sendINITPacket(std::unique_ptr<OutgoingINITPacket> packet, const std::atomic<bool>* attempt) {
    std::shared_ptr<Connection> connection = getConnection(0, {});
    if (!connection) return;
    {
        std::lock_guard lock(m_InitLock);
        // Tested under the same lock that abandonPuzzles' callers hold, so an attempt can't end
        // between this test and the recording of its packet below.
        if (attempt != nullptr && attempt->load()) return;  // computed for an attempt that is over
        dropAckWaiters(connection->getRemoteAddress());
        // sendPacket consumes the packet, so a copy is kept for onTimer to resend.
        m_LastInitPacket = std::make_unique<OutgoingINITPacket>(*packet);
        // Equal times restart both the step's time-out and the growing resend interval.
        m_StepSentTime = m_LastSendTime = nowMs();
        m_PuzzleStepTaken = 0;
    }
    sendPacket(std::move(packet), INIT1, true, false);
}

// Works in two phases: whether the packet fits the current step is decided under m_InitLock, and
// the handling follows with the lock released, since it may solve a puzzle or call the receiver. A
// packet that doesn't fit is dropped silently, for instance a repeated step 3 once step 4 has gone
// out.
void PacketHandler::inINITPacket(const IncomingPacket& packet) {
    const IncomingINITPacket init(packet);
    const int step = init.getStep();
    // The error form is 16 bytes whatever its step byte says: none of the step's fields may be read from it.
    const bool error = init.isError();
    int last = 0;
    {
        std::unique_lock lock(m_InitLock);
        if (!m_LastInitPacket) return;
        last = m_LastInitPacket->getStep();
        bool accepted = false;
        if (step == INIT1_STEP_RESTART) {
            accepted = m_InitRestarts < kMaxInitRestarts;
        } else if (step == last + 1) {
            if (error) {
                accepted = true;
            } else if (step == 5) {
                const auto level = static_cast<int32_t>(init.getPuzzleLevel());
                // The level must rise each time, so a duplicate of the same step 5 can't start a
                // second solve. After level 1000, another 1000 is dropped and 2000 is taken.
                accepted = level > m_PuzzleLevel && m_InitRestarts < kMaxInitRestarts;
                if (accepted) m_PuzzleLevel = level;
            } else if (step == 3 || step == 7) {
                accepted = m_PuzzleStepTaken != step;
                // Marked on arrival, not after solving, so a duplicate that comes in during a long
                // search is already refused.
                m_PuzzleStepTaken = static_cast<uint8_t>(step);
            } else {
                accepted = true;
            }
        } else if (step == 1 && last == 2) {
            // The server may offer its ciphers again after our step 2; the exchange then goes on
            // from there without a new step 0.
            accepted = m_InitRestarts < kMaxInitRestarts;
        }
        if (!accepted) return;
        dropAckWaiters(packet.getSender());
        // The ordinary step 1 that answers step 0 costs nothing from the budget.
        if (step == INIT1_STEP_RESTART || (step == 5 && !error) || (step == 1 && last == 2)) ++m_InitRestarts;
        if (step == INIT1_STEP_RESTART && !error) abandonPuzzles();
    }

    if (error) {
        // Only the low 16 bits are reported: 0x0001070E becomes 0x070E, which is 1806.
        reportConnectFailure(static_cast<int32_t>(init.getErrorCode() & 0xFFFF));
        return;
    }
    switch (step) {
    case 1: inINITPacket_Ciphers(init); break;
    case 3: inINITPacket_SetPuzzle(init, true); break;
    case 5: inINITPacket_SetPuzzle(init, false); break;
    case 7: inINITPacket_SetPuzzle_2(init); break;
    case INIT1_STEP_RESTART: sendINITPacket(createINITStart(std::unique_lock(m_InitLock))); break;
    default: break;
    }
}

void PacketHandler::inINITPacket_Ciphers(const IncomingINITPacket& packet) {
    const uint16_t offered = packet.getCipherSet();
    logging::logMessage("server sent ciphers:" + std::to_string(offered), logging::LogLevel_INFO, kChannel, m_ServerID);
    uint16_t common = 0;
    {
        std::lock_guard lock(m_InitLock);
        m_ServerCiphers = offered;
        common = offered & m_ClientCiphers;
    }
    if (common == 0) {
        reportConnectFailure(kErrorHandshakeFailed);
        return;
    }
    // This answer picks the path: after 6 only step 7 fits, after 2 only step 3, apart from a
    // restart or a repeated step 1.
    const uint8_t answer = (offered & INIT1_CIPHER_POW_PUZZLE) ? 6 : 2;
    sendINITPacket(makeStep(answer, std::string(reinterpret_cast<const char*>(packet.getServerData()), 20)));
}

std::optional<std::string> PacketHandler::chooseCipherText() {
    uint16_t common = 0;
    std::string text;
    {
        std::lock_guard lock(m_InitLock);
        common = m_ServerCiphers & m_ClientCiphers;
        text = m_InitCommand;
    }
    if (common == 0) return std::nullopt;
    // AES-256 wins when both sides have both: a common set of 3 selects AES_256, a set of 1
    // AES_128.
    const int32_t cipher = (common & INIT1_CIPHER_AES_256) ? AES_256 : AES_128;
    text += " c=" + std::to_string(cipher);
    std::shared_ptr<Connection> connection = getConnection(0, {});
    if (!connection) return std::nullopt;
    connection->selectCipher(cipher);
    logging::logMessage("Selected cipher:" + std::to_string(cipher), logging::LogLevel_INFO, kChannel, m_ServerID);
    return text;
}

void PacketHandler::inINITPacket_SetPuzzle(const IncomingINITPacket& packet, bool firstPuzzle) {
    const uint64_t started = nowMs();
    std::shared_ptr<std::atomic<bool>> cancel;
    {
        std::lock_guard lock(m_InitLock);
        // Holding a reference keeps the mark valid for the solver, which runs without the lock
        // while abandonPuzzles may swap in another.
        cancel = m_PuzzleCancel;
    }
    const auto level = static_cast<int32_t>(packet.getPuzzleLevel());
    uint8_t y[64];
    unsigned long yLength = sizeof y;
    // Blocks the calling thread until solved or cancelled. A failure or cancellation sends
    // nothing, so a running exchange is left to its time-out.
    const int result = encryption::rsa_puzzle_solve(packet.getPuzzleX(), 64, packet.getPuzzleN(), 64, level, y,
                                                    &yLength, cancel.get());
    if (result != 0) {
        logging::logMessage("Error solving puzzle " + std::to_string(result), logging::LogLevel_ERROR, kChannel,
                            m_ServerID);
        return;
    }
    if (yLength != 64) {
        logging::logMessage("ylen invalid " + std::to_string(yLength), logging::LogLevel_ERROR, kChannel, m_ServerID);
        return;
    }
    // For step 5 inINITPacket has already stored the level, before the solve.
    if (firstPuzzle) {
        std::lock_guard lock(m_InitLock);
        m_PuzzleLevel = level;
    }
    std::optional<std::string> text = chooseCipherText();
    if (!text) return;
    if (text->size() > INIT1_MAX_STEP4_TEXT) {
        logging::logMessage("COMMAND_SOLVE_PUZZLE data too large 296 + " + std::to_string(text->size()),
                            logging::LogLevel_ERROR, kChannel, m_ServerID);
        return;
    }
    logging::logMessage("Puzzle solve time: " + std::to_string(nowMs() - started), logging::LogLevel_DEVEL, kChannel,
                        m_ServerID);
    // Step 4 is the server's puzzle block, then exactly 64 bytes of solution, then the command
    // text. The text has no length field of its own here, which is why a solution of another
    // length is refused above.
    std::string data(reinterpret_cast<const char*>(packet.getPuzzleBlock()), IncomingINITPacket::PUZZLE_BLOCK_SIZE);
    data.append(reinterpret_cast<const char*>(y), 64);
    data += *text;
    sendINITPacket(makeStep(4, data));
}

void PacketHandler::inINITPacket_SetPuzzle_2(const IncomingINITPacket& packet) {
    const uint64_t started = nowMs();
    // Chosen before the search, because the callback needs the finished text and takes its own
    // copy.
    std::optional<std::string> text = chooseCipherText();
    if (!text) return;
    std::shared_ptr<std::atomic<bool>> attempt;
    {
        std::lock_guard lock(m_InitLock);
        attempt = m_PuzzleCancel;
    }
    const bool queued = m_PowPuzzle.add_puzzle(
        packet.getChallenge(), kPowSearchJobs,
        [this, text = *text, started, attempt](const std::string& answer, uint64_t elapsed) {
            logging::logMessage("Puzzle 2 solve time: " + std::to_string(nowMs() - started) + " : " +
                                    std::to_string(elapsed),
                                logging::LogLevel_DEVEL, kChannel, m_ServerID);
            if (answer.empty()) return;  // no answer could be built; the exchange runs into its time-out
            std::string data = answer;
            // A zero byte separates the answer from the command text.
            data += '\0';
            data += text;
            sendINITPacket(makeStep(8, data), attempt.get());
        },
        velmcrypto::pow::Puzzle_Limits{attempt, m_MaxPowSecurity});
    // A challenge the solver refuses sends nothing; the time-out reports the failure.
    if (!queued) {
        logging::logMessage("refused the server's proof-of-work challenge", logging::LogLevel_WARNING, kChannel,
                            m_ServerID);
    }
}

uint64_t PacketHandler::next_due_ms(uint64_t now) const {
    {
        std::lock_guard lock(m_InitLock);
        if (m_LastInitPacket) return now;
    }
    return PacketHandler_Base::next_due_ms(now);
}

void PacketHandler::onTimer(uint64_t now) {
    PacketHandler_Base::onTimer(now);

    std::unique_lock lock(m_InitLock);
    if (!m_LastInitPacket) return;
    // A step sent at 1000 fails on the first tick after 6000.
    if (now > m_StepSentTime + kStepTimeout) {
        std::shared_ptr<Connection> connection = getConnection(0, {});
        if (!connection) return;
        dropAckWaiters(connection->getRemoteAddress());
        lock.unlock();
        reportConnectFailure(kErrorFailedConnectionInitialisation);
        return;
    }
    // The wait grows by a third of the step's age at the last send. For a step sent at 0 with 10
    // ms ticks, resends go out at 510, 1190, 2090, 3290 and 4890.
    if (now <= m_LastSendTime + (m_LastSendTime - m_StepSentTime) / 3 + 500) return;
    m_LastSendTime = now;
    std::unique_ptr<OutgoingINITPacket> resend;
    if (m_LastInitPacket->getStep() == 0) {
        resend = createINITStart(std::move(lock));
    } else {
        resend = std::make_unique<OutgoingINITPacket>(*m_LastInitPacket);
        lock.unlock();
    }
    // Goes straight to sendPacket, because sendINITPacket would reset m_StepSentTime and the step
    // would never time out.
    sendPacket(std::move(resend), INIT1, true, false);
}

void PacketHandler::reportConnectFailure(int32_t status) {
    {
        // The exchange is over: later INIT packets and ticks of it must not act on a new connection.
        std::lock_guard lock(m_InitLock);
        m_LastInitPacket.reset();
        abandonPuzzles();
    }
    // Taken before the receiver is told, so that the drop at the end can tell the failed
    // connection from a new one.
    const std::shared_ptr<Connection> connection = getConnection(0, {});
    CommandBuilder command("dummy_connectfailed");
    command.addParam("status", status);
    auto packet = IncomingPacket::makeLocalCommand(command.toString(),
                                                   connection ? static_cast<int32_t>(connection->getSocketID()) : 1,
                                                   connection ? connection->getRemoteAddress() : VL_Endpoint_Both());
    m_SCBody->receiveCommand(std::move(packet), this, m_ServerID, 0);
    // The receiver may have started a new attempt on a new connection already: only the failed one goes.
    dropConnectionIfCurrent(1, connection);
}

void PacketHandler::inHandshakeCommand(const std::shared_ptr<Connection>&, std::unique_ptr<IncomingPacket> packet) {
    if (packet->getType() != COMMAND || packet->isDummyCommand() || packet->getPacketSize() > kMaxCommandPacketSize)
        return;
    const std::string text = packet->getPayloadString();
    // The trailing space makes the whole command name match; a longer name with the same beginning
    // is dropped, and so is a bare name without parameters.
    if (!startsWith(text, "initivexpand2 ") && !startsWith(text, "initserver ") && !startsWith(text, "error ") &&
        !startsWith(text, "initivxalpha "))
        return;
    m_SCBody->receiveCommand(std::move(packet), this, m_ServerID, 0);
}

}  // namespace com::velmora
