// Connection: ping history and resend interval, receive accounting with loss measurement, traffic
// statistics, and the connection values exchanged with the server.
#include <algorithm>
#include <cmath>
#include <new>

#include "velmlog/src/lib/log.h"
#include "velmora_common_lib/src/commandbuilder.h"
#include "velmora_common_lib/src/connection.h"
#include "velmora_common_lib/src/error_codes.h"
#include "velmora_common_lib/src/parameterparser.h"
#include "velmora_common_lib/src/variables_groups.h"
#include "velmora_common_lib/src/variables_prototype.h"

namespace com::velmora {

namespace {
// The order must match the category indices, because the loops below use one index for both the
// name and the counter.
const char* const kCategoryNames[3] = {"speech", "keepalive", "control"};

// Index of a counter in m_stats: group 0 packets sent, 1 bytes sent, 2 packets received, 3 bytes received.
constexpr size_t statIndex(size_t group, uint32_t category) { return group * 4 + category; }
// Groups lie four slots apart, so received packets of category 1 are at 2 * 4 + 1 = 9. The total
// has no counter here; statsSum adds up slots 0 to 2 of a group.
constexpr size_t PACKETS_SENT = 0, BYTES_SENT = 1, PACKETS_RECEIVED = 2, BYTES_RECEIVED = 3;
}  // namespace

// ---- Ping ------------------------------------------------------------------------------------------------

void Connection::pingSent(uint16_t packetId)
{
    const uint64_t now = m_clock->now_ms();
    std::lock_guard lock(m_pingSentMutex);
    // emplace does not overwrite: if this id is still waiting for its answer, the earlier send
    // time stays.
    m_pingSentTimes.emplace(packetId, now);
}

// The two mutexes are taken one after the other, not nested: the send time is looked up under
// m_pingSentMutex, and the sample is added under m_mutex once that lock is gone.
void Connection::pongReceived(uint16_t packetId)
{
    uint64_t roundTrip = 0;
    {
        std::lock_guard lock(m_pingSentMutex);
        auto found = m_pingSentTimes.find(packetId);
        // An answer to an unknown id, or a second answer to the same ping, adds no sample.
        if (found == m_pingSentTimes.end()) return;
        const uint64_t now = m_clock->now_ms();
        roundTrip = now - found->second;
        m_pingSentTimes.erase(found);
        // The sweep runs only when at least 16 pings are still open, which bounds the leftovers of
        // lost answers. After a round trip of 40 ms it removes those sent more than 120 ms ago.
        if (m_pingSentTimes.size() >= 16) {
            // Pings that old will not be answered any more.
            for (auto i = m_pingSentTimes.begin(); i != m_pingSentTimes.end();) {
                if (now - i->second > 3 * roundTrip) i = m_pingSentTimes.erase(i);
                else ++i;
            }
        }
    }
    addPingSample(roundTrip);
}

size_t Connection::pingsWaiting() const
{
    std::lock_guard lock(m_pingSentMutex);
    return m_pingSentTimes.size();
}

// Running sums of the samples and of their squares give mean and deviation without walking the
// history. Each change to m_PingData must therefore be matched in both sums and in m_pingCount.
void Connection::addPingSample(uint64_t roundTrip)
{
    std::lock_guard lock(m_mutex);
    ++m_pingCount;
    m_PingData.push_front(roundTrip);
    m_PingDataSum += roundTrip;
    m_pingDataSquareSum += roundTrip * roundTrip;
    // The new sample is already in, so the list briefly holds one more than MAXPINGS. Newest
    // samples are at the front, which makes the back the one to subtract and drop.
    if (m_pingCount > MAXPINGS) {
        VL_ASSERT(m_PingData.size() == MAXPINGS + 1, "Connection");
        const uint64_t oldest = m_PingData.back();
        VL_ASSERT(m_PingDataSum >= oldest, "Connection");
        m_PingData.pop_back();
        m_PingDataSum -= oldest;
        m_pingDataSquareSum -= oldest * oldest;
        --m_pingCount;
    }
    // Below six samples the getters refuse to answer and getResendTimeout falls back to its fixed
    // base.
    m_pingValid = m_pingCount >= 6;
    const auto n = static_cast<float>(m_pingCount);
    const auto sum = static_cast<float>(m_PingDataSum);
    const auto squares = static_cast<float>(m_pingDataSquareSum);
    m_ping = static_cast<int32_t>(sum / n);
    // Rounding can make the variance of nearly equal samples slightly negative; it is 0 then, never NaN.
    const float variance = (squares - (sum / n) * sum) / n;
    // Samples 40, 50 and 60 give sum 150 and squares 7700, so the variance is (7700 - 50 * 150) /
    // 3, about 66.7, and the deviation about 8.2.
    m_pingDeviation = variance > 0.0f ? std::sqrt(variance) : 0.0f;
}

// The wait grows by a factor of 1.4 per resend from a base made of ping, three deviations and 50
// ms. Ping 50 with deviation 10 gives 130; after three resends that is 130 * 2.744, cut to 356 ms.
uint32_t Connection::getResendTimeout(int32_t resendCount)
{
    std::lock_guard lock(m_mutex);
    const double base = m_pingValid ? std::floor(m_pingDeviation * 3.0f + static_cast<float>(m_ping) + 50.0f) : 500.0;
    // 1.4 is the decimal factor: 14^k / 10^k keeps products such as 500 x 1.4^2 at exactly 980, where the
    // binary 1.4 would give 979.99... Beyond +-40 resends the result is at a limit anyway.
    const int32_t k = std::clamp(resendCount, -40, 40);
    const double interval = std::trunc(base * std::pow(14.0, k) / std::pow(10.0, k));
    // The limits apply after the growth. A base of 130 stays at 300 ms for the first two resends,
    // and the default base of 500 reaches the 15000 ms limit at the eleventh.
    return static_cast<uint32_t>(std::clamp(interval, 300.0, 15000.0));
}

int32_t Connection::getPing(int32_t& ping)
{
    std::lock_guard lock(m_mutex);
    // On failure the output argument is left untouched, so callers must check the return value
    // before using it.
    if (!m_pingValid) return ERROR_currently_not_possible;
    ping = m_ping;
    return ERROR_ok;
}

int32_t Connection::getPingDeviation(float& deviation)
{
    std::lock_guard lock(m_mutex);
    if (!m_pingValid) return ERROR_currently_not_possible;
    deviation = m_pingDeviation;
    return ERROR_ok;
}

// ---- Receive accounting ----------------------------------------------------------------------------------

int32_t Connection::receivedPacket(uint8_t packetType, uint16_t packetId, uint32_t size,
                                   const VL_Endpoint_Both& source, const std::optional<Local_Address>& arrivalInfo,
                                   bool sealedWithSessionKeys)
{
    const size_t t = typeIndex(packetType);
    std::lock_guard lock(m_mutex);
    try {
        const uint32_t category = categoryOf(packetType);
        // Counting comes before the address check, so packets refused below with 3 are included in
        // the traffic figures.
        m_stats[statIndex(PACKETS_RECEIVED, category)] += 1;
        m_stats[statIndex(BYTES_RECEIVED, category)] += size;

        // The result is 0 for a packet from the known address, 2 when the peer's address was
        // changed to the new source, 3 when the new source was refused, and 1 after an exception.
        int32_t result = 0;
        if (!(source == m_remoteAddress)) {
            // Only the handshake's keys prove that a packet comes from the peer.
            if (!m_cryptoInitComplete || !sealedWithSessionKeys) return 3;
            const int64_t now = m_clock->now_seconds();
            const int64_t since = now - m_lastAddressChange;
            // The address may change once in ten seconds. After a change at second 100, a packet
            // at 109 is refused and one at 110 accepted. The lower bound also covers a clock that
            // was set back slightly, such as to 95.
            if (since > -10 && since < 10) return 3;
            m_lastAddressChange = now;
            m_remoteAddress = source;
            result = 2;
        }
        // Without arrival info the previous value stays. Packets from a refused source have
        // already returned and cannot alter it.
        if (arrivalInfo) m_arrivalInfo = arrivalInfo;

        Id_Generation& highest = m_highestReceived[t];
        // The signed 16-bit difference handles the wrap: with highest id 0xFFFE, id 3 is 5 ahead,
        // while 0xFFFD is 1 behind.
        const auto ahead = [&] { return static_cast<int16_t>(static_cast<uint16_t>(packetId - highest.id)) > 0; };
        // Resent types only move their highest id forward. They have no part in the loss figures,
        // and this return keeps them away from the receive window.
        if (isResendingPacketType(packetType)) {
            while (ahead()) advance(highest);
            return result;
        }
        // Slot 0 stands for the highest id and slot n for the id n below it. A slot tells whether
        // that packet arrived.
        std::deque<bool>& window = m_receiveWindow[t];
        while (ahead()) {
            // An id is judged only when it leaves the window, which gives late and reordered
            // packets time to be marked as seen.
            const bool seen = window.back();
            window.pop_back();
            const float lost = seen ? 0.0f : 0.005f;
            // Each judged packet has a weight of 0.5 percent. From 0, one lost packet raises the
            // loss to 0.005, and a received one after it lowers that to 0.004975.
            m_packetLoss[category] = m_packetLoss[category] * 0.995f + lost;
            // The total is fed by each judged packet, whatever its category, so busy categories
            // weigh more in it; it is not the mean of the category values.
            m_packetLoss[CATEGORY_TOTAL] = m_packetLoss[CATEGORY_TOTAL] * 0.995f + lost;
            // New ids start as missing. Going from highest id 10 to packet 13 adds three empty
            // slots; the marking after the loop fills only that of 13, and 11 and 12 can still be
            // marked when they arrive.
            window.push_front(false);
            advance(highest);
        }
        const auto behind = static_cast<uint16_t>(highest.id - packetId);
        // A duplicate sets the same slot again without effect, and a packet older than the window
        // changes no slot.
        if (behind < RECEIVE_WINDOW) window[behind] = true;
        return result;
    } catch (const std::exception& error) {
        logging::logMessage(std::string("exception in receivedPacket ") + error.what(), logging::LogLevel_ERROR,
                            "Connection", 0);
        return 1;
    }
}

void Connection::countSent(uint8_t packetType, uint64_t bytes, uint64_t packets)
{
    const uint32_t category = categoryOf(static_cast<uint8_t>(typeIndex(packetType)));
    std::lock_guard lock(m_mutex);
    m_stats[statIndex(PACKETS_SENT, category)] += packets;
    m_stats[statIndex(BYTES_SENT, category)] += bytes;
}

// This only adds to the traffic counters. The address check, the highest ids and the loss window
// belong to receivedPacket.
void Connection::countReceived(uint8_t packetType, uint64_t bytes, uint64_t packets)
{
    const uint32_t category = categoryOf(static_cast<uint8_t>(typeIndex(packetType)));
    std::lock_guard lock(m_mutex);  // recursive: callers that already hold it may call this
    m_stats[statIndex(PACKETS_RECEIVED, category)] += packets;
    m_stats[statIndex(BYTES_RECEIVED, category)] += bytes;
}

// The caller must hold m_mutex, so that the three counters of a total are read at the same moment.
uint64_t Connection::statsSum(size_t group, uint32_t category) const
{
    VL_ASSERT(category <= CATEGORY_TOTAL, "Connection");
    if (category != CATEGORY_TOTAL) return m_stats[statIndex(group, category)];
    return m_stats[statIndex(group, 0)] + m_stats[statIndex(group, 1)] + m_stats[statIndex(group, 2)];
}

uint64_t Connection::getPacketsSent(uint32_t category)
{
    std::lock_guard lock(m_mutex);
    return statsSum(PACKETS_SENT, category);
}

uint64_t Connection::getBytesSent(uint32_t category)
{
    std::lock_guard lock(m_mutex);
    return statsSum(BYTES_SENT, category);
}

uint64_t Connection::getPacketsReceived(uint32_t category)
{
    std::lock_guard lock(m_mutex);
    return statsSum(PACKETS_RECEIVED, category);
}

uint64_t Connection::getBytesReceived(uint32_t category)
{
    std::lock_guard lock(m_mutex);
    return statsSum(BYTES_RECEIVED, category);
}

int32_t Connection::getPacketLoss(uint32_t category, float& loss)
{
    VL_ASSERT(category <= CATEGORY_TOTAL, "Connection");
    std::lock_guard lock(m_mutex);
    loss = m_packetLoss[category];
    return ERROR_ok;
}

// With own set, this returns the loss measured here; otherwise it returns the figures last stored
// from a server record.
int32_t Connection::getReportedPacketLoss(uint32_t category, bool own, float& loss)
{
    VL_ASSERT(category <= CATEGORY_TOTAL, "Connection");
    std::lock_guard lock(m_mutex);
    if (own) {
        loss = m_packetLoss[category];
        return ERROR_ok;
    }
    // A negative first slot stands for no report yet, and it decides for all categories because
    // the array is filled as a whole.
    if (m_reportedLoss[0] < 0.0f) return ERROR_currently_not_possible;
    loss = m_reportedLoss[category];
    return ERROR_ok;
}

int64_t Connection::getConnectedTime()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int64_t>(m_clock->now_ms() - m_connectTime);
}

// The histories receive running totals, not differences, with received before sent. The rate
// getters only read these histories, so their answers depend on this being called regularly.
void Connection::sampleBandwidth(uint64_t now)
{
    std::lock_guard lock(m_mutex);
    for (uint32_t c = 0; c < 3; ++c)
        m_bandwidth[c].addSample(now, m_stats[statIndex(BYTES_RECEIVED, c)], m_stats[statIndex(BYTES_SENT, c)], false);
}

namespace {
// The caller holds m_mutex while the histories are read. Each rate is cut to a whole number before
// it is added, so 10.6, 20.6 and 30.6 sum to 60, not 61.
Bandwidth_Rates ratesOver(const std::vector<BandwidthCalculator>& histories, uint32_t category, uint32_t span)
{
    Bandwidth_Rates rates;
    for (uint32_t c = 0; c < 3; ++c) {
        if (category != Connection::CATEGORY_TOTAL && category != c) continue;
        rates.received += static_cast<uint64_t>(histories[c].getReceivedRate(span));
        rates.sent += static_cast<uint64_t>(histories[c].getSentRate(span));
    }
    return rates;
}
}  // namespace

Bandwidth_Rates Connection::getBandwidthLastSecond(uint32_t category)
{
    VL_ASSERT(category <= CATEGORY_TOTAL, "Connection");
    std::lock_guard lock(m_mutex);
    return ratesOver(m_bandwidth, category, 1);
}

Bandwidth_Rates Connection::getBandwidthLastMinute(uint32_t category)
{
    VL_ASSERT(category <= CATEGORY_TOTAL, "Connection");
    std::lock_guard lock(m_mutex);
    return ratesOver(m_bandwidth, category, 60);
}

// ---- Connection info -------------------------------------------------------------------------------------

int32_t Connection::buildConnectionInfo(std::string& out)
{
    // One lock spans the whole build, so all counters and rates in the text belong to the same
    // moment.
    std::lock_guard lock(m_mutex);
    out.clear();
    CommandBuilder builder;
    // Until enough samples exist the two ping fields are left out altogether, rather than sent as
    // zero.
    if (m_pingValid) {
        builder.addParam("connection_ping", static_cast<float>(m_ping));
        builder.addParam("connection_ping_deviation", m_pingDeviation);
    }
    const auto addCounters = [&](const char* prefix, size_t group) {
        for (uint32_t c = 0; c < 3; ++c)
            builder.addParam(std::string(prefix) + kCategoryNames[c], m_stats[statIndex(group, c)]);
    };
    addCounters("connection_packets_sent_", PACKETS_SENT);
    addCounters("connection_bytes_sent_", BYTES_SENT);
    addCounters("connection_packets_received_", PACKETS_RECEIVED);
    addCounters("connection_bytes_received_", BYTES_RECEIVED);
    for (uint32_t c = 0; c < 3; ++c)
        builder.addParam(std::string("connection_server2client_packetloss_") + kCategoryNames[c], m_packetLoss[c]);
    // The loss measured on packets arriving here is the server-to-client direction, hence the
    // field name. The opposite direction comes from the server and is read in parseConnectionInfo.
    builder.addParam("connection_server2client_packetloss_total", m_packetLoss[CATEGORY_TOTAL]);

    const auto addRates = [&](const char* prefix, uint32_t span, bool sent) {
        for (uint32_t c = 0; c < 3; ++c) {
            const float rate = sent ? m_bandwidth[c].getSentRate(span) : m_bandwidth[c].getReceivedRate(span);
            builder.addParam(std::string(prefix) + kCategoryNames[c], static_cast<uint64_t>(rate));
        }
    };
    addRates("connection_bandwidth_sent_last_second_", 1, true);
    addRates("connection_bandwidth_sent_last_minute_", 60, true);
    addRates("connection_bandwidth_received_last_second_", 1, false);
    addRates("connection_bandwidth_received_last_minute_", 60, false);
    out = builder.toString();
    return ERROR_ok;
}

// Reading stops at the first field that fails and returns its error. Address and port are stored
// as they are read, so a failure further on leaves them already replaced.
int32_t Connection::parseConnectionInfo(ParameterParser& record)
{
    // The getters read these fields under the object lock; the server's report is written under it too.
    std::lock_guard lock(m_mutex);
    uint64_t hint = 0;
    m_clientIp = record.getString("connection_client_ip", hint);
    if (record.lastError() != ERROR_ok) return record.lastError();

    m_clientPort = record.getUInt32("connection_client_port", hint);
    if (record.lastError() != ERROR_ok) return record.lastError();

    static const char* const lossKeys[4] = {
        "connection_client2server_packetloss_speech", "connection_client2server_packetloss_keepalive",
        "connection_client2server_packetloss_control", "connection_client2server_packetloss_total"};
    // The values are collected locally so that m_reportedLoss changes only when all four were
    // read, never as a mix of two reports.
    std::array<float, 4> loss{};
    for (size_t i = 0; i < 4; ++i) {
        loss[i] = record.getFloat(lossKeys[i], hint);
        if (record.lastError() != ERROR_ok) return record.lastError();
    }
    m_reportedLoss = loss;

    m_idleTime = record.getUInt64("connection_idle_time", hint);
    if (record.lastError() != ERROR_ok) return record.lastError();

    // Stamped last, so a record that breaks off midway does not renew the validity of the report.
    m_serverInfoTime = m_clock->now_ms();
    return ERROR_ok;
}

// This fills the same array as parseConnectionInfo, so the later of the two wins. It does not
// touch m_serverInfoTime: client address, port and idle time become no fresher through it.
int32_t Connection::parseServerToClientLoss(ParameterParser& record)
{
    std::lock_guard lock(m_mutex);
    uint64_t hint = 0;
    std::array<float, 4> loss{};
    for (size_t i = 0; i < 4; ++i) {
        const std::string key = std::string("connection_server2client_packetloss_") +
                                (i < 3 ? kCategoryNames[i] : "total");
        loss[i] = record.getFloat(key, hint);
        if (record.lastError() != ERROR_ok) return record.lastError();
    }
    m_reportedLoss = loss;
    return ERROR_ok;
}

namespace {
// The server's values count as current for 5000 ms after its last complete report; there is none before
// the first one.
bool isReportCurrent(uint64_t reportTime, uint64_t now) { return reportTime != 0 && reportTime + 5000 >= now; }
}  // namespace

int32_t Connection::getClientIpText(std::string& ip)
{
    std::lock_guard lock(m_mutex);
    // For a report stored at 10000 ms the value is given out up to and including 15000 ms; after
    // that the call fails and leaves the argument alone.
    if (!isReportCurrent(m_serverInfoTime, m_clock->now_ms())) return ERROR_currently_not_possible;
    ip = m_clientIp;
    return ERROR_ok;
}

int32_t Connection::getClientPort(uint32_t& port)
{
    std::lock_guard lock(m_mutex);
    if (!isReportCurrent(m_serverInfoTime, m_clock->now_ms())) return ERROR_currently_not_possible;
    port = m_clientPort;
    return ERROR_ok;
}

int32_t Connection::getIdleTime(uint64_t& idleTime)
{
    std::lock_guard lock(m_mutex);
    if (!isReportCurrent(m_serverInfoTime, m_clock->now_ms())) return ERROR_currently_not_possible;
    // This is the figure from the report as it stood; the time passed since then is not added.
    idleTime = m_idleTime;
    return ERROR_ok;
}

// This limit is much tighter than that of the getters: a report from 10000 ms is fresh until 10700
// but readable until 15000. The caller's time must come from the same clock as m_serverInfoTime.
bool Connection::isServerInfoFresh(uint64_t now)
{
    std::lock_guard lock(m_mutex);
    return now <= m_serverInfoTime + 700;
}

int32_t Connection::applyConnectionInfo(ParameterParser& record, uint32_t mask)
{
    std::lock_guard lock(m_mutex);
    const int32_t error = m_variables.setFromCommand(record, mask, toNameValuePair);
    // An error returns before the loss values and the report time are touched, so both still
    // describe the previous report.
    if (error != ERROR_ok) return error;
    // The four loss variables must have consecutive ids in category order with the total last,
    // because they are addressed as an offset from the speech one.
    for (size_t c = 0; c < 4; ++c)
        m_reportedLoss[c] =
            static_cast<float>(m_variables.getVariableAsDouble(CONNECTION_SERVER2CLIENT_PACKETLOSS_SPEECH + c));
    m_serverInfoTime = m_clock->now_ms();
    return ERROR_ok;
}

// These variables do not follow the connection by themselves. Call this before getVariables when
// the connected time, in milliseconds, and the peer address should be current.
void Connection::updateAddressVariables()
{
    std::lock_guard lock(m_mutex);
    m_variables.setVariableAsUInt64(CONNECTION_CONNECTED_TIME, m_clock->now_ms() - m_connectTime);
    std::string address = peerAddressText(m_remoteAddress);
    // The brackets set the colons of an IPv6 address apart from a port, as in [::1].
    if (m_remoteAddress.isV6()) address = "[" + address + "]";
    int32_t error = m_variables.setVariableAsString(CONNECTION_CLIENT_IP, StringRef(address));
    VL_ASSERT(error == ERROR_ok, "Connection");
    const std::string port = std::to_string(m_remoteAddress.getPort());
    error = m_variables.setVariableAsString(CONNECTION_CLIENT_PORT, StringRef(port));
    VL_ASSERT(error == ERROR_ok, "Connection");
}

Variables Connection::getVariables()
{
    std::lock_guard lock(m_mutex);
    // The copy is made before the lock is released, so the caller can read it while the connection
    // goes on changing its own set.
    return m_variables;
}

}  // namespace com::velmora
