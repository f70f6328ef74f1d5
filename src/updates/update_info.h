// The launcher build on offer, as the update check found it and the self-update installs it,
// and the rules that keep the addresses it names to plain web addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace korval {

// The version shown when a source knows that the build differs but not its number.
inline constexpr const char* kUnnumberedBuild = "a newer build";

struct UpdateInfo {
  std::string version;   // without a leading v, or kUnnumberedBuild; empty: no update
  std::string url;       // a page about the update (the download itself for server sources)
  std::string download;  // address of the new executable
  int64_t size = 0;      // expected size in bytes, 0 when unknown
  std::string sha256;    // expected SHA-256 (64 hex digits) or empty; never sent to the page

  bool available() const { return !version.empty(); }
  bool operator==(const UpdateInfo&) const = default;
};

// {"version", "url", "download", "size"}: url and download left out when empty, size when 0.
ordered_json updateInfoJSON(const UpdateInfo& info);

// The trimmed text in normal form when it is an absolute http or https address with a host;
// "" otherwise.
std::string safeExternalURL(std::string_view text);

// address with the scheme and host (and port) of apiAddress, passed through safeExternalURL:
// the forge names its pages under its own configured host, the launcher uses the one through
// which it reached the forge. "" when address is empty, does not parse or has no host.
std::string onAPIHost(std::string_view address, std::string_view apiAddress);

// True for exactly 64 hexadecimal digits (any case): a SHA-256 digest.
bool isSHA256Hex(std::string_view text);

}  // namespace korval
