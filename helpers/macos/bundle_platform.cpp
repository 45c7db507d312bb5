#include "bundle_platform.h"

#include <dlfcn.h>

namespace com::velmora::helper {
namespace {

constexpr char kFramework[] = "Chromium Embedded Framework.framework";

class Loaded_Library : public Platform_Resource {
 public:
  explicit Loaded_Library(void* handle) : m_handle(handle) {}
  ~Loaded_Library() override { dlclose(m_handle); }
  void* handle() const { return m_handle; }

 private:
  void* m_handle;
};

class Sandbox_Context : public Platform_Resource {
 public:
  using Destroy = void (*)(void*);
  Sandbox_Context(std::unique_ptr<Loaded_Library> library, void* context, Destroy destroy)
      : m_library(std::move(library)), m_context(context), m_destroy(destroy) {}
  ~Sandbox_Context() override { m_destroy(m_context); }

 private:
  std::unique_ptr<Loaded_Library> m_library;  // outlives the context it made
  void* m_context;
  Destroy m_destroy;
};

std::unique_ptr<Loaded_Library> Open(const std::filesystem::path& file) {
  void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
  return handle ? std::make_unique<Loaded_Library>(handle) : nullptr;
}

}  // namespace

Helper_Platform BundlePlatform(const std::filesystem::path& helper_folder) {
  const std::filesystem::path frameworks = helper_folder / ".." / ".." / "..";
  Helper_Platform platform;
  platform.start_sandbox = [frameworks](int argc, char** argv) -> std::unique_ptr<Platform_Resource> {
    auto library = Open(frameworks / kFramework / "Libraries" / "libcef_sandbox.dylib");
    if (!library) return nullptr;
    using Initialize = void* (*)(int, char**);
    auto initialize = reinterpret_cast<Initialize>(dlsym(library->handle(), "cef_sandbox_initialize"));
    auto destroy = reinterpret_cast<Sandbox_Context::Destroy>(dlsym(library->handle(), "cef_sandbox_destroy"));
    if (!initialize || !destroy) return nullptr;
    void* context = initialize(argc, argv);
    if (!context) return nullptr;
    return std::make_unique<Sandbox_Context>(std::move(library), context, destroy);
  };
  platform.load_framework = [frameworks]() -> std::unique_ptr<Platform_Resource> {
    return Open(frameworks / kFramework / "Chromium Embedded Framework");
  };
  platform.execute_process = [](const cef::Main_Args& args, cef::Ref_Ptr<cef::App> app) {
    return cef::execute_process(args, app);
  };
  return platform;
}

}  // namespace com::velmora::helper
