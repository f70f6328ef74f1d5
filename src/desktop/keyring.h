// The Secret Service (gnome-keyring, KWallet, KeePassXC) over libsecret: one item's secret text
// looked up or stored, given up when the keyring does not answer in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/desktop_services.h"

namespace korval {

Result<std::optional<std::string>> lookupSecret(const SecretItem& item, std::chrono::seconds timeout);
Status storeSecret(const SecretItem& item, const std::string& secret, std::chrono::seconds timeout);

}  // namespace korval
