// What the sound device manager drives the capture manager and the playback manager through alike, and the
// name of one sound device.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace com::velmora::audio {

class I_Connection_Audio;

// (mode id, device id): a sound device mode (a backend) and a device within it. Compares by mode id, then
// device id, each in plain byte order (a prefix first).
using Device_Ident = std::pair<std::string, std::string>;

// Who uses one device ident.
struct Device_Users {
    bool follows_default = false;  // some connection asked for its mode's default device
    bool named = false;            // some connection named the device itself
    bool operator==(const Device_Users&) const = default;
};

// The device of one connection.
struct Connection_Device {
    uint32_t error = 0;            // 0, or the manager's code for a connection without a device
    Device_Ident ident;            // empty strings with an error
    bool follows_default = false;
};

class I_Device_Manager {
public:
    virtual ~I_Device_Manager() = default;
    // Some connection of this manager uses exactly this device ident.
    virtual bool is_device_used(const Device_Ident& ident) = 0;
    // Forgets the connection and answers the device ident it used (two empty strings when it had none).
    virtual Device_Ident remove_connection(I_Connection_Audio* connection) = 0;
    virtual Device_Users get_device_users(const Device_Ident& ident) = 0;
    // The connection's device; without one the manager's missing-device code (2308 for capture, 2309 for
    // playback) with empty strings.
    virtual Connection_Device get_connection_device(I_Connection_Audio* connection) = 0;
};

}  // namespace com::velmora::audio
