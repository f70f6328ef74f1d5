#include "window/window_module.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "config/state_dirs.h"

namespace korval {

Result<const WindowModule*> windowModule() {
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  std::string path = (exe->parent_path() / kWindowModuleFile).string();
  // Every symbol at once: a module that does not fit this executable fails here, not mid-call.
  // It stays loaded for the process's life (GTK cannot be unloaded); a second dlopen only
  // finds it again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(fmt::format("cannot load the window module: {}", dlerror()));
  using Entry = const WindowModule* (*)();
  auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowModuleEntry));
  const WindowModule* module = entry ? entry() : nullptr;
  if (!module || module->abi != kWindowModuleAbi || module->size != sizeof(WindowModule))
    return fail(fmt::format("{} is from another build of the launcher", path));
  return module;
}

}  // namespace korval
