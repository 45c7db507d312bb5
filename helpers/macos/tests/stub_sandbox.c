/* A sandbox library that answers a context for any arguments, and a stand-in for a loadable framework. */
static int context;

void* cef_sandbox_initialize(int argc, char** argv) {
  (void)argc;
  (void)argv;
  return &context;
}

void cef_sandbox_destroy(void* sandbox) { (void)sandbox; }
