/* The plain function interface of the outside chat library ("libvlchat_client_lib.so") as the client calls
 * it: every request takes a result function and an opaque user-data pointer ahead of its own arguments and
 * later calls the result function once, on a thread of its own, with that user data. Texts are
 * NUL-terminated UTF-8, valid only for the call; flags are one byte holding 0 or 1. */
#ifndef VELMORA_PLATFORM_VLCHAT_TYPES_H
#define VELMORA_PLATFORM_VLCHAT_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vlchat_result_text_number_fn)(void* user_data, int32_t status, const char* text, int32_t number);
typedef void (*vlchat_result_text_fn)(void* user_data, int32_t status, const char* text);
typedef void (*vlchat_result_number_fn)(void* user_data, int32_t status, int32_t number);

/* The library's version; the library is usable when it is above 0. */
typedef int32_t (*vlchat_getLibraryVersion_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
