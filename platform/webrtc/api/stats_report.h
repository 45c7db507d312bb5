// A statistics report: objects by id, each with its W3C type ("inbound-rtp", "outbound-rtp",
// "remote-inbound-rtp", "remote-outbound-rtp", "transport", "candidate-pair", "local-candidate",
// "remote-candidate", "codec", "peer-connection", ...), its time stamp and its members, and their JSON.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webrtc/api/ref_count.h"
#include "webrtc/api/units.h"

namespace webrtc {

class RTCStats {
public:
    RTCStats(std::string id, std::string type, Timestamp timestamp) : id_(std::move(id)), type_(std::move(type)), timestamp_(timestamp) {}
    const std::string& id() const { return id_; }
    const char* type() const { return type_.c_str(); }
    Timestamp timestamp() const { return timestamp_; }
    // Members by their W3C names ("packetsReceived", "framesDecoded", ...), as JSON values.
    const nlohmann::json& members() const { return members_; }
    nlohmann::json& members() { return members_; }
    // {"id", "type", "timestamp" (ms), members...}
    std::string ToJson() const;
    nlohmann::json ToJsonValue() const;

private:
    std::string id_;
    std::string type_;
    Timestamp timestamp_;
    nlohmann::json members_ = nlohmann::json::object();
};

class RTCStatsReport : public RefCountInterface {
public:
    static scoped_refptr<RTCStatsReport> Create(Timestamp timestamp);
    Timestamp timestamp() const { return timestamp_; }
    // Adds a stats object; one with an id already present replaces it.
    void AddStats(std::unique_ptr<RTCStats> stats);
    const RTCStats* Get(const std::string& id) const;
    // Takes out the object of `id`, if any.
    void RemoveStats(const std::string& id);
    size_t size() const { return stats_.size(); }
    // The objects of one type.
    std::vector<const RTCStats*> GetStatsOfType(const std::string& type) const;
    using ConstIterator = std::map<std::string, std::unique_ptr<const RTCStats>>::const_iterator;
    ConstIterator begin() const { return stats_.begin(); }
    ConstIterator end() const { return stats_.end(); }
    // A JSON array of the objects, in id order.
    std::string ToJson() const;

protected:
    explicit RTCStatsReport(Timestamp timestamp) : timestamp_(timestamp) {}
    ~RTCStatsReport() override = default;

private:
    Timestamp timestamp_;
    std::map<std::string, std::unique_ptr<const RTCStats>> stats_;
};

}  // namespace webrtc
