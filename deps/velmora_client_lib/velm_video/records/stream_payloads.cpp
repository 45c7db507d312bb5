/*
 * Writes stream notifications as one flat object, with the owner's identifier beside the settings.
 */
#include "velmora_client_lib/velm_video/records/stream_payloads.h"

namespace com::velmora::video::payload {

// The cast hands the base part to the settings writer in the outer namespace. An empty identifier
// still writes its key, as {}.
void write_json(nlohmann::json& out, const Stream_Started& record)
{
    video::write_json(out, static_cast<const Stream_Config&>(record));
    out["streamIdentifier"] = peer_identifier_json(record.identifier);
}

void write_json(nlohmann::json& out, const Updated_Session_Notify& record)
{
    video::write_json(out, static_cast<const Updated_Session&>(record));
    out["streamIdentifier"] = peer_identifier_json(record.identifier);
}

void write_json(nlohmann::json& out, const Stream_Stopped& record)
{
    out["streamIdentifier"] = peer_identifier_json(record.identifier);
    out["reason"] = record.reason;
}

}  // namespace com::velmora::video::payload
