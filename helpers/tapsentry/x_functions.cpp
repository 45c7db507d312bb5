#include "x_functions.h"

#include <dlfcn.h>

namespace com::velmora::tapsentry {

X_Functions& XFunctions() {
  static X_Functions table{};
  return table;
}

bool Resolve(void* library, const char* name, void** slot) {
  dlerror();
  void* symbol = dlsym(library, name);
  if (dlerror() != nullptr) return false;
  *slot = symbol;
  return true;
}

}  // namespace com::velmora::tapsentry
