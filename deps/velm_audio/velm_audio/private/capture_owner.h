// Who may capture the microphone: one rule for every road that gives a connection a capture (a device opened, a
// connection activated by the host, a device that came back, a default device that moved). At most one connection
// captures at any moment, whatever device each connection opened: the one the host names as in use, or none once
// the host said so. Until the host names one, the connection that opens or activates its capture last takes it
// (from every other connection, on every device). Connections are named by their id, which a connection keeps
// across its reconnects and closes and reopens of its devices, and which no later connection is given.
//
// Not locked: the capture manager asks it under its registration lock.
#pragma once

#include <cstdint>
#include <optional>

namespace com::velmora::audio {

class Capture_Owner {
public:
    // The host names the connection it uses (0: none): only it may capture from now on.
    void use(uint64_t connection_id) { m_in_use = connection_id; }

    // Whether the connection may capture now. Before any naming every connection may (the last to open or
    // activate displaces the others); afterwards only the named one.
    bool may_capture(uint64_t connection_id) const { return !m_in_use || *m_in_use == connection_id; }

    // Whether a connection that comes back with its device (registered on it, suspended while it was gone)
    // captures again. The named connection does, whether it had the capture when the device went or not (the
    // host may have named it meanwhile); before any naming, the one that had it does, unless another connection
    // took a capture meanwhile.
    bool captures_on_return(uint64_t connection_id, bool had_capture, bool another_captures) const
    {
        if (m_in_use) return *m_in_use == connection_id;
        return had_capture && !another_captures;
    }

    // Whether the host named a connection (or none) yet.
    bool named() const { return m_in_use.has_value(); }

private:
    std::optional<uint64_t> m_in_use;
};

}  // namespace com::velmora::audio
