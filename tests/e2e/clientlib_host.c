/*
 * A voice library host in plain C: callback tables whose members journal each event, and the calls of a host
 * that connects, lists, talks, moves and leaves.
 */
#define _POSIX_C_SOURCE 200809L

#include "clientlib_host.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "velmora_client_lib/src/vl3client_interface.h"

#define JOURNAL_SIZE 65536

static pthread_mutex_t journal_lock = PTHREAD_MUTEX_INITIALIZER;
static char journal[JOURNAL_SIZE];
static size_t journal_length = 0;

static void record(const char* format, ...)
{
    char line[1024];
    va_list args;
    int length;
    va_start(args, format);
    length = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (length < 0) return;
    if ((size_t)length > sizeof line - 2) length = (int)(sizeof line - 2);
    line[length++] = '\n';
    pthread_mutex_lock(&journal_lock);
    if (journal_length + (size_t)length < JOURNAL_SIZE) {
        memcpy(journal + journal_length, line, (size_t)length);
        journal_length += (size_t)length;
    }
    pthread_mutex_unlock(&journal_lock);
}

static const char* text(const char* value) { return value ? value : "<null>"; }

/* The thread that initialised the library: the host's own. */
static pthread_t host_thread;

static const char* thread_kind(void) { return pthread_equal(pthread_self(), host_thread) ? "host" : "library"; }

/* What a callback does into the library once, when its moment comes (one-shot, so a report that the action
 * itself causes does not repeat it). */
static pthread_mutex_t action_lock = PTHREAD_MUTEX_INITIALIZER;
static int status_actions[5];
static int transfer_actions;
static uint64_t other_connection;

static int take_actions(int* slot)
{
    int actions;
    pthread_mutex_lock(&action_lock);
    actions = *slot;
    *slot = 0;
    pthread_mutex_unlock(&action_lock);
    return actions;
}

static void run_actions(uint64_t id, int actions)
{
    if (actions & HOST_CREATE) {
        uint64_t created = 0;
        uint32_t error = vl3client_createServerConnectionHandler(0, &created);
        record("created %u %llu", error, (unsigned long long)created);
    }
    if (actions & HOST_DESTROY_OTHER) {
        uint64_t other;
        pthread_mutex_lock(&action_lock);
        other = other_connection;
        pthread_mutex_unlock(&action_lock);
        record("destroyed other %u", vl3client_destroyServerConnectionHandler(other));
    }
    if (actions & HOST_DESTROY_SELF) record("destroyed self %u", vl3client_destroyServerConnectionHandler(id));
}

static void on_status(uint64_t id, int32_t status, uint32_t error)
{
    record("status %d %u", status, error);
    record("thread status %d %s", status, thread_kind());
    if (status >= 0 && status <= 4) run_actions(id, take_actions(&status_actions[status]));
}

static void on_transfer_status(uint16_t transfer, uint32_t status, const char* message, uint64_t size, uint64_t id)
{
    (void)message;
    (void)size;
    record("transfer %u %u", transfer, status);
    record("thread transfer %s", thread_kind());
    run_actions(id, take_actions(&transfer_actions));
}

static void on_message_response(const char* json, const char* tag)
{
    record("reply %s %s", text(tag), text(json));
    record("thread reply %s", thread_kind());
}

static void on_protocol_version(uint64_t id, uint32_t version)
{
    (void)id;
    record("pv %u", version);
}

static void on_channel_entry(uint64_t id, uint64_t channel, uint64_t parent)
{
    (void)id;
    record("channel %llu %llu", (unsigned long long)channel, (unsigned long long)parent);
}

static void on_move(uint64_t id, uint16_t client, uint64_t from, uint64_t to, uint32_t visibility,
                    const char* message)
{
    (void)id;
    record("move %u %llu %llu %u %s", client, (unsigned long long)from, (unsigned long long)to, visibility,
           text(message));
}

static void on_server_error(uint64_t id, const char* message, uint32_t error, const char* return_code,
                            const char* extra)
{
    (void)id;
    record("error %u %s %s %s", error, text(return_code), text(message), text(extra));
}

static void on_text_message(uint64_t id, uint16_t mode, uint16_t target, uint16_t sender, const char* name,
                            const char* unique_id, const char* message)
{
    (void)id;
    (void)target;
    (void)unique_id;
    record("text %u %u %s %s", mode, sender, text(name), text(message));
}

static void on_client_updated(uint64_t id, uint16_t client, uint16_t invoker, const char* name, const char* uid)
{
    (void)id;
    (void)name;
    (void)uid;
    record("clientUpdated %u %u", client, invoker);
}

static void on_self_property(uint64_t id, int32_t flag, const char* old_value, const char* new_value)
{
    (void)id;
    record("self %d %s %s", flag, text(old_value), text(new_value));
}

static void on_raw_command(uint64_t id, const char* command)
{
    (void)id;
    (void)command;
}

uint32_t host_init(int with_callbacks)
{
    ClientUIFunctions functions;
    ClientUIFunctionsRare rare;
    host_thread = pthread_self();
    memset(status_actions, 0, sizeof status_actions);
    transfer_actions = 0;
    memset(&functions, 0, sizeof functions);
    memset(&rare, 0, sizeof rare);
    if (with_callbacks) {
        functions.onConnectionStatusChangedEvent = on_status;
        functions.onServerProtocolVersionEvent = on_protocol_version;
        functions.onChannelListEntryEvent = on_channel_entry;
        functions.onClientMoveEvent = on_move;
        functions.onServerErrorEvent = on_server_error;
        functions.onTextMessageEvent = on_text_message;
        functions.onClientPropertiesUpdatedEvent = on_client_updated;
        functions.onFileTransferStatusEvent = on_transfer_status;
        functions.onMessageResponseEvent = on_message_response;
        rare.onClientSelfPropertyUpdatedEvent = on_self_property;
        rare.onRawCommandEvent = on_raw_command;
    }
    return vl3client_initClientLib(&functions, &rare, 0, NULL, NULL);
}

uint32_t host_connect(uint16_t port, const char* nickname, uint64_t* id)
{
    char* identity = NULL;
    uint32_t error = vl3client_createIdentity(&identity);
    if (error != 0) return error;
    error = vl3client_createServerConnectionHandler(0, id);
    if (error == 0) {
        error = vl3client_startConnection(*id, identity, "127.0.0.1", port, nickname, NULL, 0, "", "", "e2e-host");
    }
    freeMemory(identity);
    return error;
}

uint32_t host_send_channel_text(uint64_t id, const char* message, const char* return_code)
{
    return vl3client_sendTextMessageToChannel(id, message, 0, return_code);
}

uint32_t host_move_self(uint64_t id, uint64_t channel, const char* return_code)
{
    uint16_t clients[2] = {0, 0};
    uint32_t error = vl3client_getOwnClientID(id, &clients[0]);
    if (error != 0) return error;
    return vl3client_clientMove(id, clients, channel, "", return_code);
}

uint32_t host_channel_list(uint64_t id, uint64_t* out, size_t capacity, size_t* count)
{
    uint64_t* channels = NULL;
    size_t n = 0;
    uint32_t error = vl3client_getChannelList(id, &channels);
    if (error != 0) return error;
    while (channels[n] != 0) {
        if (n < capacity) out[n] = channels[n];
        ++n;
    }
    *count = n;
    freeMemory(channels);
    return 0;
}

static void copy_text(const char* value, char* out, size_t capacity)
{
    size_t length = value ? strlen(value) : 0;
    if (capacity == 0) return;
    if (length >= capacity) length = capacity - 1;
    if (length > 0) memcpy(out, value, length);
    out[length] = '\0';
}

uint32_t host_client_text(uint64_t id, const char* nickname, const char* property, char* out, size_t capacity)
{
    uint16_t* clients = NULL;
    size_t name_flag = 0, flag = 0, i;
    uint32_t error = vl3client_getClientPropertyFlag("client_nickname", &name_flag);
    if (error == 0) error = vl3client_getClientPropertyFlag(property, &flag);
    if (error == 0) error = vl3client_getClientList(id, &clients);
    if (error != 0) return error;
    error = 512;
    for (i = 0; clients[i] != 0 && error == 512; ++i) {
        char* name = NULL;
        if (vl3client_getClientVariableAsString(id, clients[i], name_flag, &name) == 0 && name != NULL &&
            strcmp(name, nickname) == 0) {
            char* value = NULL;
            error = vl3client_getClientVariableAsString(id, clients[i], flag, &value);
            if (error == 0) copy_text(value, out, capacity);
            freeMemory(value);
        }
        freeMemory(name);
    }
    freeMemory(clients);
    return error;
}

uint32_t host_stop(uint64_t id, const char* message) { return vl3client_stopConnection(id, message); }

uint32_t host_set_config(const char* name, const char* value) { return vl3client_setLibConfigValue(name, value); }

uint32_t host_start(uint64_t id, uint16_t port, const char* nickname)
{
    char* identity = NULL;
    uint32_t error = vl3client_createIdentity(&identity);
    if (error != 0) return error;
    error = vl3client_startConnection(id, identity, "127.0.0.1", port, nickname, NULL, 0, "", "", "e2e-host");
    freeMemory(identity);
    return error;
}

void host_on_status_do(int32_t status, int actions)
{
    pthread_mutex_lock(&action_lock);
    if (status >= 0 && status <= 4) status_actions[status] = actions;
    pthread_mutex_unlock(&action_lock);
}

void host_on_transfer_do(int actions)
{
    pthread_mutex_lock(&action_lock);
    transfer_actions = actions;
    pthread_mutex_unlock(&action_lock);
}

void host_set_other(uint64_t id)
{
    pthread_mutex_lock(&action_lock);
    other_connection = id;
    pthread_mutex_unlock(&action_lock);
}

uint32_t host_send_missing_file(uint64_t id, const char* folder, uint16_t* transfer)
{
    return vl3client_ftSendFile(id, 1, "", "no-such-file", 0, 0, folder, transfer, NULL);
}

uint32_t host_post(const char* message, const char* tag) { return vl3client_postMessage(message, tag); }

size_t host_connection_count(void)
{
    uint64_t* ids = NULL;
    size_t n = 0;
    if (vl3client_getServerConnectionHandlerList(&ids) != 0) return (size_t)-1;
    while (ids[n] != 0) ++n;
    freeMemory(ids);
    return n;
}

int32_t host_status(uint64_t id)
{
    int32_t status = -1;
    if (vl3client_getConnectionStatus(id, &status) != 0) return -1;
    return status;
}

uint32_t host_finish(void) { return vl3client_destroyClientLib(); }

size_t host_journal(char* out, size_t capacity)
{
    size_t length;
    if (capacity == 0) return 0;
    pthread_mutex_lock(&journal_lock);
    length = journal_length < capacity - 1 ? journal_length : capacity - 1;
    memcpy(out, journal, length);
    out[length] = '\0';
    pthread_mutex_unlock(&journal_lock);
    return length;
}

void host_clear_journal(void)
{
    pthread_mutex_lock(&journal_lock);
    journal_length = 0;
    pthread_mutex_unlock(&journal_lock);
}
