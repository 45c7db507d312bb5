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
/* The text property `property` (its name, e.g. "client_signed_badges") of the client named `nickname` on the
 * connection, copied NUL-terminated into `out`; 512 when no client has that name. */
uint32_t host_client_text(uint64_t id, const char* nickname, const char* property, char* out, size_t capacity);
/* The connection's channel ids (at most `capacity`), their number in `count`. */
uint32_t host_channel_list(uint64_t id, uint64_t* out, size_t capacity, size_t* count);
uint32_t host_stop(uint64_t id, const char* message);
/* vl3client_setLibConfigValue. */
uint32_t host_set_config(const char* name, const char* value);
/* Starts an existing connection towards 127.0.0.1 at `port` with a new identity. */
uint32_t host_start(uint64_t id, uint16_t port, const char* nickname);

/* What the callbacks do into the library, once, when their moment comes: make a connection, destroy the
 * connection the callback is about, destroy the connection named by host_set_other. Each is journaled with
 * its result ("created <error> <id>", "destroyed self <error>", "destroyed other <error>"). */
enum { HOST_CREATE = 1, HOST_DESTROY_SELF = 2, HOST_DESTROY_OTHER = 4 };
/* On the status callback with that status. */
void host_on_status_do(int32_t status, int actions);
/* On the next file transfer status. */
void host_on_transfer_do(int actions);
void host_set_other(uint64_t id);
/* Starts the upload of a file that does not exist in `folder`: the transfer ends on the file layer. */
uint32_t host_send_missing_file(uint64_t id, const char* folder, uint16_t* transfer);
/* vl3client_postMessage. */
uint32_t host_post(const char* message, const char* tag);
/* The number of connections the library has, or all ones when it cannot tell. */
size_t host_connection_count(void);
/* The connection status, or -1 when the library cannot tell. */
int32_t host_status(uint64_t id);
uint32_t host_finish(void);

/* The journal: one line per callback, "<event> <arguments>", and for some callbacks "thread <event> host|library"
 * (the thread that called host_init, or another); copied NUL-terminated into `out`. */
size_t host_journal(char* out, size_t capacity);
void host_clear_journal(void);

#ifdef __cplusplus
}
#endif

#endif
