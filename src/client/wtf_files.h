// The client files that tell the game where and how to start: Data\<locale>\realmlist.wtf
// (the logon server) and WTF\Config.wtf (the client's settings, CVars).
//
// Config.wtf is a list of lines ending in CR LF; the lines that matter are
//   SET <name> "<value>"
// with a name of letters, digits and underscores and a value without double quotes. The
// client rewrites the file itself when it exits, and players edit it, so the launcher keeps
// every line it does not manage and replaces only its own settings, which it writes as one
// block at the end:
//   the player's and the client's lines (blank lines dropped)
//   SET realmList "..."        the realm list of the launcher's settings
//   SET accountName "..."      the account, when one is set
//   SET <setting> "..."        the managed settings, in catalogue order
//   SET korvalAccount "..."    auto-login credentials, last, and only when the realm's
//   SET korvalPassword "..."   auto-login patch is installed and the password is saved
// The realm's auto-login patch reads the credentials from those two settings, so they must be
// plain text there; a file that holds them is restricted to the current user.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korval {

class Config;

struct WTFPair {
  std::string name;
  std::string value;
  bool operator==(const WTFPair&) const = default;
};

// Writes "set realmlist <realm list>" into every installed locale folder.
Status writeRealmlist(const Config& cfg);

// The managed settings currently in Config.wtf (catalogue name -> value); empty when the file
// does not exist. Never writes.
Result<std::map<std::string, std::string>> readConfigWTF(const Config& cfg);

// Whether the realm's auto-login patch (Data\patch-xxxx-N.mpq, N = 4..9 or a letter, in Data
// or one of its direct subfolders) is installed in the current client.
bool autoLoginReady(const Config& cfg);

// Rewrites Config.wtf with the launcher's block; credentials only when autoLoginReady.
Status writeConfigWTF(const Config& cfg);
Status writeConfigWTF(const Config& cfg, bool autoLoginReady);

// The launcher's pairs given the managed values now in the file: realmList, accountName, the
// managed settings with the client defaults, and the credentials when the password is saved.
std::vector<WTFPair> managedPairs(const Config& cfg, const std::map<std::string, std::string>& current);
// korvalAccount and korvalPassword, trimmed; none unless both are non-empty.
std::vector<WTFPair> credentialPairs(std::string_view account, std::string_view password);
// The value with backslashes, double quotes, CR and LF removed (the file format has no escapes).
std::string escapeWTF(std::string_view value);

}  // namespace korval
