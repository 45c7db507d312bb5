// What GLib allocates when it is loaded and keeps until the process ends (its type system and slices),
// made from the loader's initialisers, never by our code. GLib has no frame pointers, so the leak checker
// needs the slow unwinder to see those initialisers (and, for a real leak, our frames above GLib).
extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
