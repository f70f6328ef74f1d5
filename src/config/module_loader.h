// Linux: the launcher's modules, shared objects beside the running executable that each export
// one function answering a table of functions. Loaded on first use and kept for the process's
// life (later calls find them loaded).
#pragma once

#include <string_view>

#include "base/error.h"

namespace korval {

// What the module's entry function answers. A clear error when the module is missing, cannot be
// loaded (every symbol is bound at once, so one that does not fit this executable fails here, not
// mid-call), or its table does not fit (from another build). what: "window module", ….
Result<const void*> loadModule(const char* file, const char* entry, std::string_view what,
                               bool (*fits)(const void* table));

// The same for a table that opens with its ABI number and size, checked against this build's.
template <class Table>
Result<const Table*> loadModuleTable(const char* file, const char* entry, std::string_view what) {
  auto table = loadModule(file, entry, what, [](const void* t) {
    const auto* m = static_cast<const Table*>(t);
    return m->abi == Table{}.abi && m->size == sizeof(Table);
  });
  if (!table) return fail(table.error());
  return static_cast<const Table*>(*table);
}

}  // namespace korval
