// Cleaning the client's crash texts before they are shown, saved or sent: credentials are
// always scrubbed; the install path, the Windows account and the machine name are replaced
// by placeholders where the text is meant to be passed on by hand.
#pragma once

#include <string>
#include <string_view>

namespace korval {

inline constexpr std::string_view kRedacted = "<redacted>";

// The facts about this player and machine that must not leave in a crash text.
struct CrashFacts {
  std::string clientDir;    // the install folder, replaced by "<install>"
  std::string userName;     // the Windows account name, replaced by "<user>"
  std::string machineName;  // the computer name, replaced by "<machine>"
  std::string password;     // the account password in use, "" when none
};

// clientDir and password as given, the account and machine names of this machine (USERNAME
// and COMPUTERNAME on Windows; the login and host names elsewhere, which is what Wine puts in
// the client's paths).
CrashFacts crashFactsFromEnvironment(std::string clientDir, std::string password);

// The value of every client setting line whose name holds password, passwd, token or secret
// becomes "<redacted>" (also when its closing quote is missing), and so does every occurrence
// of the password: in any letter case, URL-, JSON- or HTML-escaped, in base64, hex or UTF-16LE
// (crash/secret_spellings.h), and also when line breaks split it.
std::string scrubSecrets(std::string_view text, std::string_view password);

// scrubSecrets, then one left-to-right pass replacing the install folder, the account name
// and the machine name (the first of them that starts at a position wins; replaced text is
// not scanned again; case-sensitive).
std::string redactCrashText(std::string_view text, const CrashFacts& facts);

}  // namespace korval
