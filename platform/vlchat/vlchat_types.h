/* The plain function interface of the outside chat library ("libvlchat_client_lib.so") as the client calls
 * it: every request takes a result function and an opaque user-data pointer ahead of its own arguments and
 * later calls the result function once, on a thread of its own, with that user data. Texts are
 * NUL-terminated UTF-8, valid only for the call; flags are one byte holding 0 or 1. Texts the library hands
 * out (out parameters, returned texts) are the library's and go back through vlchat_free; texts a client
 * table entry returns are the client's (malloc'd) and come back through that table's release entry. The
 * library may call every table entry from any of its threads. */
#ifndef VELMORA_PLATFORM_VLCHAT_TYPES_H
#define VELMORA_PLATFORM_VLCHAT_TYPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vlchat_result_text_number_fn)(void* user_data, int32_t status, const char* text, int32_t number);
typedef void (*vlchat_result_text_fn)(void* user_data, int32_t status, const char* text);
typedef void (*vlchat_result_number_fn)(void* user_data, int32_t status, int32_t number);
/* The answer to vlchat_clientlibCommand: the code and a text (may be null). */
typedef void (*vlchat_command_reply_fn)(void* user_data, uint32_t code, const char* text);

/* The library's log lines: level 0 trace, 1 debug, 2 info, 3 warning, 4 error. */
typedef void (*vlchat_log_fn)(int32_t level, const char* text);

/* What the library asks of the user's contacts (handed to vlchat_initVlChatLib, kept for the library's life). */
typedef struct vlchat_contact_callbacks {
  char* (*getContactList)(void);                      /* the contact list as JSON text */
  int32_t (*updateContact)(const char* contact);      /* the contact service's code */
  int32_t (*removeContact)(const char* contact);
  void (*release)(void* text);                        /* frees a text an entry of this table returned */
  void (*contactAutoInvited)(int32_t value);
} vlchat_contact_callbacks;

/* What the library asks of the account: identity tokens and the cloud copy of its group-session keys. */
typedef struct vlchat_account_callbacks {
  char* (*createMyvlidToken)(const char* text);
  char* (*verifyMyvlidToken)(const char* text, const char* token);   /* "" when the token fails the check */
  int32_t (*isOwnMyvlidToken)(const char* token);                    /* 0 or 1 */
  char* (*createVerificationToken)(const char* first, const char* second);
  int32_t (*verifyVerificationToken)(const char* first, const char* second, const char* token);   /* 0 or 1 */
  /* A JSON array of {"room_id", "session_id", "payload"}; answered by vlchat_groupSessionUploadSuccessfully
     (with the same text) or vlchat_groupSessionUploadFailed. */
  void (*exportToMyVLCloud)(uint32_t request_id, const char* json);
  void (*clearMyVLCloud)(int32_t unused, const char* json);          /* a JSON array of {"room_id"} */
  /* A JSON array of {"room_id", "session_id"}; answered by vlchat_addRequestedGroupSessions when found. */
  void (*requestFromMyVLCloud)(uint32_t request_id, const char* json);
  void (*release)(void* text);
} vlchat_account_callbacks;

/* One connection's events (handed to vlchat_create, used until vlchat_destroy returns 0). `data` and
 * `length` are bytes that need not end in a NUL. */
typedef struct vlchat_connection_callbacks {
  void (*onRoomEvent)(uint32_t chat_id, const char* data, int32_t length, int32_t value, const char* text);
  void (*onRoomCreated)(uint32_t chat_id, const char* data, int32_t length);
  void (*onRoomUpdated)(uint32_t chat_id, const char* data, int32_t length);
  void (*onRoomLeft)(uint32_t chat_id, const char* data, int32_t length);
  void (*onInvitedToRoom)(uint32_t chat_id, const char* data, int32_t length);
  void (*onPresenceChanged)(uint32_t chat_id, const char* user, const char* presence);
  void (*onMemberNameChanged)(uint32_t chat_id, const char* text);
  void (*onFullyReadChanged)(uint32_t chat_id, const char* data, int32_t length);
  void (*onReadMarker)(uint32_t chat_id, const char* data, int32_t length);
  void (*onTyping)(uint32_t chat_id, const char* data, int32_t length);
  void (*onReset)(uint32_t chat_id);
  void (*onReloginFailed)(uint32_t chat_id);
  void (*onInitialSyncDone)(uint32_t chat_id, int32_t value);
  void (*onSyncConnectionStatus)(uint32_t chat_id, int32_t value);
  void (*onSearchLibStatusChanged)(uint32_t chat_id, const char* data, int32_t length);
  /* A session-signalling event for the voice library; its answer. */
  int32_t (*onMatrixEvent)(uint32_t chat_id, const char* data, int32_t length);
} vlchat_connection_callbacks;

/* The library's version; the library is usable when it is above 0. */
typedef int32_t (*vlchat_getLibraryVersion_fn)(void);
/* Hands the library its log function, the two service tables and the logs folder; 0 on success. */
typedef int32_t (*vlchat_initVlChatLib_fn)(vlchat_log_fn log, const vlchat_contact_callbacks* contacts,
                                           const vlchat_account_callbacks* account, const char* logs_directory);
/* Makes a connection to `host`; its save data lives at `save_path`. 0 and the id in `chat_id`. */
typedef int32_t (*vlchat_create_fn)(const char* host, const char* save_path, const char* config_directory,
                                    const char* database_name, int32_t home, const vlchat_connection_callbacks* events,
                                    uint32_t* chat_id);
/* Logs the connection in: 0 and three texts (home server, own user id, a third), each freed with vlchat_free;
   11 or 13 for rejected credentials. */
typedef int32_t (*vlchat_connect_fn)(uint32_t chat_id, const char* credentials, const char* display_name,
                                     const char* presence, char** home_server, char** result2, char** result3);
typedef int32_t (*vlchat_connection_fn)(uint32_t chat_id);   /* start, stop, destroy */
/* A JSON text of the connections: its length (0: none) and the text in `out`. */
typedef int32_t (*vlchat_getConnections_fn)(char** out);
typedef int32_t (*vlchat_storeSaveData_fn)(uint32_t chat_id, const char* path);
/* The chat server the central connection was made for (a library text or null). */
typedef char* (*vlchat_getOriginalMatrixHost_fn)(uint32_t chat_id);
/* The home connection's id; 0 when there is none. */
typedef int32_t (*vlchat_getHomebase_fn)(void);
typedef int32_t (*vlchat_updateHomebase_fn)(int32_t chat_id);
typedef int32_t (*vlchat_clientlibCommand_fn)(vlchat_command_reply_fn reply, void* user_data, uint32_t number,
                                              const char* command);
typedef int32_t (*vlchat_room_fn)(uint32_t chat_id, const char* room_id);             /* encryptRoom */
typedef int32_t (*vlchat_retrySessionRequest_fn)(uint32_t chat_id, const char* text);
typedef void (*vlchat_resetLocalEncryption_fn)(uint32_t chat_id);
typedef void (*vlchat_plain_fn)(void);     /* resetSessionMyVLCloudExportedFlag, onContactHomebaseChanged */
/* An OpenID token of the connection (a library text or null). */
typedef char* (*vlchat_openIdRequestToken_fn)(uint32_t chat_id);
/* The answers to the account table's exports and requests. */
typedef void (*vlchat_groupSessionUploadSuccessfully_fn)(uint32_t request_id, const char* json);
typedef void (*vlchat_groupSessionUploadFailed_fn)(uint32_t request_id);
typedef void (*vlchat_addRequestedGroupSessions_fn)(uint32_t request_id, const char* json);
typedef void (*vlchat_free_fn)(void* text);
/* The list queries: the length of the text they put in `out` (0: none). */
typedef int32_t (*vlchat_query_fn)(uint32_t chat_id, char** out);   /* getRooms, getInvites, getIgnoredUsers,
                                                                        getSearchLibStatus */
typedef int32_t (*vlchat_getLastRoomEvents_fn)(uint32_t chat_id, const char* room_id, char** out);
typedef int32_t (*vlchat_getLastReadMessages_fn)(uint32_t chat_id, const char* room_id, uint32_t number, char** out);

#ifdef __cplusplus
}
#endif

#endif
