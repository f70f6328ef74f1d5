/*
 * Loads a shared library from the folder of the launcher's executable, calls its entry function
 * and returns the table that function answers, provided fits accepts it.
 */
#include "config/module_loader.h"

#include <dlfcn.h>

#include <fmt/format.h>

#include "config/state_dirs.h"

namespace korval {

Result<const void*> loadModule(const char* file, const char* entry, std::string_view what,
                               bool (*fits)(const void* table)) {
  auto exe = executablePath();
  if (!exe) return fail(exe.error());
  std::string path = (exe->parent_path() / file).string();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return fail(fmt::format("cannot load the {}: {}", what, dlerror()));
  using Entry = const void* (*)();
  auto answer = reinterpret_cast<Entry>(dlsym(handle, entry));
  const void* table = answer ? answer() : nullptr;
  if (!table || !fits(table)) return fail(fmt::format("{} is from another build of the launcher", path));
  // Nothing closes the handle, so the module stays loaded and a table inside it stays valid.
  return table;
}

}  // namespace korval
