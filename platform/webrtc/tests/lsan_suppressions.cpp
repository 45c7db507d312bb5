// What GLib allocates when it is loaded and keeps until the process ends (its type system and slices),
// made from the loader's initialisers, never by our code. GLib has no frame pointers, so the leak checker
// needs the slow unwinder to see those initialisers (and, for a real leak, our frames above GLib).
// OpenSSL's per-thread state (the error queue and the thread's random generators with their ciphers), made
// for GStreamer's DTLS streaming threads: it is freed when such a thread ends, and a thread GLib still keeps
// in its pool when the process exits looks leaked.
// The H.264 library's own frames: with its frame threads and a look-ahead, a frame it allocated while encoding
// is now and then left out of what closing the encoder frees (seen once in four runs of the 65,836-frame test).
// Our objects never come from inside its encode call, so this hides none of ours.
// The X screen grabber's element keeps a copy of its display name that it never frees.
// libXext's per-display record of the shared-memory extension (272 bytes, made by XShmQueryVersion) was once
// found unreferenced at exit in the share bench, where our window capturers and GStreamer's X grabber open
// and close displays on several threads; the displays are our owners' and the record holds none of our data.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dl_init\n"
           "leak:ERR_clear_error\n"
           "leak:RAND_get0_public\n"
           "leak:RAND_get0_private\n"
           "leak:x264_encoder_encode\n"
           "leak:libgstximagesrc.so\n"
           "leak:XextAddDisplay\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
