// Values of the voice protocol that are settings of this build rather than fixed by the protocol: the
// pre-handshake constant, the key that signs server versions and the context label of the account proof.
// This header is their one place: the client code and the test voice server (tests/tools/voice_server, which
// reads the #define lines below) take them from here. A build for other peers defines the macros itself.
#pragma once

// 64 bytes as 128 hex digits: the key (first K bytes) and nonce (next K bytes) that protect command and ack
// packets before the handshake has produced keys. Every peer of the protocol holds the same value.
#ifndef VELMORA_PRE_HANDSHAKE_CONSTANT
#define VELMORA_PRE_HANDSHAKE_CONSTANT                                      \
    "7bc7a5d5e88ede97715aadf917676b64538f69b83cdf26d92df1aa273f951de8" \
    "1cf15bff2d3b2e623ec19a05825c4086ea44da3a50aa2bdc5f83298e5fd9f336"
#endif

// 32 bytes as 64 hex digits: the Ed25519 public key whose signature over a server's platform and version text
// the client accepts ("virtualserver_version_sign" of initserver).
#ifndef VELMORA_VERSION_SIGNING_KEY
#define VELMORA_VERSION_SIGNING_KEY "3929db6c31c095e87933a8fa15a9f17d6be59716c4aeea2959c1eb9e6d9ec3ab"
#endif

// Exactly 13 bytes: appended to a connection's key and nonce before the account identity proof signs them,
// so that the signature cannot be taken for one over other data.
#ifndef VELMORA_IDENTITY_PROOF_LABEL
#define VELMORA_IDENTITY_PROOF_LABEL "VelmoraIdAuth"
#endif
