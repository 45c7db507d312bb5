/*
 * A host of the voice library written in plain C, as the end-to-end tests drive it: it fills the callback
 * tables with functions that write one journal line per event, and runs the interface calls a host makes.
 */
#ifndef VELMORA_E2E_CLIENTLIB_HOST_H
#define VELMORA_E2E_CLIENTLIB_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Initialises the library with every member of both tables set (or, with 0, every member null). */
uint32_t host_init(int with_callbacks);
/* Makes an identity and a connection and starts it towards 127.0.0.1 at `port`; the id goes to `id`. */
uint32_t host_connect(uint16_t port, const char* nickname, uint64_t* id);
uint32_t host_send_channel_text(uint64_t id, const char* text, const char* return_code);
/* Moves the own client into `channel`. */
uint32_t host_move_self(uint64_t id, uint64_t channel, const char* return_code);
/* The connection's channel ids (at most `capacity`), their number in `count`. */
uint32_t host_channel_list(uint64_t id, uint64_t* out, size_t capacity, size_t* count);
uint32_t host_stop(uint64_t id, const char* message);
/* The connection status, or -1 when the library cannot tell. */
int32_t host_status(uint64_t id);
uint32_t host_finish(void);

/* The journal: one line per callback, "<event> <arguments>"; copied NUL-terminated into `out`. */
size_t host_journal(char* out, size_t capacity);
void host_clear_journal(void);

#ifdef __cplusplus
}
#endif

#endif
