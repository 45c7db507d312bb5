/*
 * Keeps statistics objects in an id-ordered map owned by the report and turns them into JSON. A
 * report's text is built from each object's JSON value and dumped once at the end.
 */
#include "webrtc/api/stats_report.h"

namespace webrtc {

nlohmann::json RTCStats::ToJsonValue() const {
    // The three fixed keys are written after the copy, so they win over members of the same name.
    nlohmann::json j = members_;
    j["id"] = id_;
    j["type"] = type_;
    // Dividing as a double keeps the microseconds: 1234567 us becomes 1234.567 ms.
    j["timestamp"] = static_cast<double>(timestamp_.us()) / 1000.0;
    return j;
}

std::string RTCStats::ToJson() const { return ToJsonValue().dump(); }

scoped_refptr<RTCStatsReport> RTCStatsReport::Create(Timestamp timestamp) { return make_ref_counted<RTCStatsReport>(timestamp); }

void RTCStatsReport::AddStats(std::unique_ptr<RTCStats> stats) {
    const std::string id = stats->id();
    stats_[id] = std::move(stats);
}

void RTCStatsReport::RemoveStats(const std::string& id) { stats_.erase(id); }

// The pointer stays owned by the report and dangles once that id is replaced or removed.
const RTCStats* RTCStatsReport::Get(const std::string& id) const {
    auto it = stats_.find(id);
    return it == stats_.end() ? nullptr : it->second.get();
}

std::vector<const RTCStats*> RTCStatsReport::GetStatsOfType(const std::string& type) const {
    std::vector<const RTCStats*> out;
    for (const auto& [id, s] : stats_)
        if (type == s->type()) out.push_back(s.get());
    return out;
}

std::string RTCStatsReport::ToJson() const {
    nlohmann::json a = nlohmann::json::array();
    for (const auto& [id, s] : stats_) a.push_back(s->ToJsonValue());
    return a.dump();
}

}  // namespace webrtc
