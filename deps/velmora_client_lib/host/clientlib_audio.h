// The audio layer of the plain C library: the audio object made over the host's resource folder, with the
// members of the host's callback table that the audio pipeline calls.
#pragma once

#include "velm_audio/velm_audio/private/audio_object.h"
#include "velmora_client_lib/src/clientlib_private.h"

namespace com::velmora::clientlib {

// The table's members as the audio object takes them; a null member gives an empty callback. The playback ones
// look their member up in the library instance's table at each call and do nothing while there is none.
audio::Audio_Host_Callbacks audio_host_callbacks(const ClientUIFunctions& table);

// Makes the audio object (plug-ins from "<resource folder>/soundbackends") and hands it the table's device
// announcement, captured-voice and playback members; a null member installs no call.
Audio_Factory library_audio_factory();

}  // namespace com::velmora::clientlib
