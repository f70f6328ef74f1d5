#include "content/managedaddons.h"

#include <set>

#include "content/addonbundle.h"

namespace korval {

ManagedAddons managedAddons(const Manifest& m,
                            const std::function<bool(const std::string& folder)>& launcherInstalled) {
  std::set<std::string> required = requiredAddons(m);
  std::set<std::string> installed, looked;
  for (const auto& f : m.files) {
    auto folder = addonFolder(f.path);
    if (!folder || required.contains(*folder) || !looked.insert(*folder).second) continue;
    if (launcherInstalled(*folder)) installed.insert(*folder);
  }
  bool any = !installed.empty() || !required.empty();
  return {addonKeepFilter(installed, required), any, installed, required};
}

}  // namespace korval
