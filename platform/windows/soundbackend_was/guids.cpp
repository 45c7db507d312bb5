// The property keys and interface ids of the audio headers, defined once for the whole plug-in.
#include <initguid.h>

#include <windows.h>
#include <mmdeviceapi.h>
#include <audioclient.h>
#include <devicetopology.h>
#include <functiondiscoverykeys_devpkey.h>
