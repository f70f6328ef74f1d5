// The credential check: the first two steps of the game client's own logon protocol (SRP6
// over TCP 3724), spoken as WoW 3.3.5 build 12340 on Windows x86 with the enGB locale. Only
// the realm's verdict matters: the session key is dropped, the realm's own proof is not read,
// and the connection is closed as soon as the verdict is known.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "account/srp6.h"
#include "account/tcp.h"
#include "base/error.h"

namespace korval {

// The outcome of one check, shown to the page.
struct AuthResult {
  bool ok = false;         // the realm accepted the credentials
  bool reachable = false;  // the answer came from the realm (a connection was made)
  std::string message;     // one sentence for the player
  bool dialed = false;     // a connection to the logon server was tried, so its outcome is news
};

// The answer to a check without an account name or password; nothing leaves the machine.
inline constexpr std::string_view kEnterCredentials = "Enter an account name and password first.";

inline constexpr int kLogonPort = 3724;
inline constexpr auto kLogonConnectTimeout = std::chrono::seconds(8);
inline constexpr auto kLogonExchangeDeadline = std::chrono::seconds(8);

// The realm's challenge reply. The group comes from the realm, as sent; the salt is kept only
// as the raw bytes received, because every hash that takes the salt takes those bytes.
struct LogonChallenge {
  srp6::BigNum B;
  srp6::BigNum N;
  srp6::BigNum g;
  std::string sRaw;  // 32 bytes
};

// Checks account and password against the logon server named by the realm list value.
// Never logs: the caller decides what to record. Blocks for at most about 16 seconds.
AuthResult verifyCredentials(std::string_view realmlist, std::string_view account,
                             std::string_view password);

// The bare host of a realm list value ("logon.example:3724", "scheme://host/path?q",
// "[::1]:3724", "::1"), or "" when there is none.
std::string realmHost(std::string_view realmlist);
// host:port for dialling, with an IPv6 literal in brackets.
std::string realmAddress(std::string_view host, int port);

// Sends the logon challenge for the upper-cased account name I and reads the reply.
Result<LogonChallenge> logonChallenge(TcpConn& conn, std::string_view I);
// Sends the proof for the challenge; the status of the realm's verdict, 0 when it accepted.
Result<int> logonProof(TcpConn& conn, std::string_view I, std::string_view password,
                       const LogonChallenge& ch);
// The player's sentence for a refusal code of the challenge reply.
std::string challengeError(int code);
// The player's sentence for a non-zero status of the proof reply.
std::string proofError(int status);

// The pieces of the exchange, for tests against reference vectors.
struct SrpValues {
  std::string A;   // LE32(A)
  std::string u;   // SHA-1(LE32(A) ‖ LE32(B)), whose leInt is u
  std::string S;   // LE32(S)
  std::string K;   // 40-byte session key
  std::string M1;  // 20-byte client proof
  std::string versionProof;  // 20 bytes: SHA-1(LE32(A) ‖ the client's executable hash)
};
// A = g^a mod N, S = ((B − k·(g^x mod N)) mod N)^(a + u·x) mod N, K, M1 and the version proof.
SrpValues srpCompute(const LogonChallenge& ch, std::string_view I, std::string_view password,
                     const srp6::BigNum& a);
std::string challengePacket(std::string_view I);   // 34 + L bytes
std::string proofPacket(const SrpValues& values);  // 75 bytes

}  // namespace korval
