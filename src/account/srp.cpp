#include "account/srp.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"

namespace korval {

namespace {

constexpr std::string_view kNameTooLong = "That account name is too long for the realm.";
constexpr std::string_view kNoRealmHost = "No realm host is configured.";
constexpr std::string_view kNotAnswering =
    "The realm is not answering — it may be down, or Tailscale may not be up.";
constexpr std::string_view kAccepted = "Signed in — the realm accepted these credentials.";
constexpr std::string_view kRejected = "The realm rejected that account name and password.";
constexpr std::string_view kUnexpectedReply = "unexpected reply from the realm";
constexpr std::string_view kCutShort = "the realm's reply was cut short";

// The account name's length travels in one byte.
constexpr size_t kMaxNameBytes = 255;

constexpr uint8_t kCmdLogonChallenge = 0x00;
constexpr uint8_t kCmdLogonProof = 0x01;

void putU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void putU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint8_t byteAt(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

}  // namespace

std::string realmHost(std::string_view realmlist) {
  std::string value = trimSpace(realmlist);
  if (value.empty()) return "";
  if (auto scheme = value.find("://"); scheme != std::string::npos) value.erase(0, scheme + 3);
  if (!value.empty() && value.back() == '/') value.pop_back();
  if (auto cut = value.find_first_of("/?"); cut != std::string::npos) value.erase(cut);
  if (auto hp = splitHostPort(value)) return hp->host;
  return value;
}

std::string realmAddress(std::string_view host, int port) {
  return joinHostPort(host, std::to_string(port));
}

// Result codes of the logon server, as its challenge reply carries them: 3 banned, 4 unknown
// account, 5 wrong password, 6 already online, 7 no game time, 8 account database busy,
// 9 version invalid, 10 version needs an update, 12 suspended, 13 no access, 16 locked.
std::string challengeError(int code) {
  switch (code) {
    case 3: return "The account is banned.";
    case 4: return "No such account on this realm.";
    case 5: return std::string(kRejected);
    case 6: return "This account is already signed in to the realm.";
    case 7: return "This account has no game time left.";
    case 8: return "The realm is busy — try again in a moment.";
    case 9:
    case 10: return "This client build is not accepted by the realm.";
    case 12: return "The account is suspended.";
    case 13: return "This account is not allowed on this realm.";
    case 16: return "The account is locked.";
    default: return fmt::format("The realm refused the sign-in (code {}).", code);
  }
}

// A refused proof says 4 (unknown account) for a wrong password as well, so 4 and 5 both mean
// that the name or the password is wrong; 9 is a version proof the realm did not accept.
std::string proofError(int status) {
  if (status == 4 || status == 5) return std::string(kRejected);
  return challengeError(status);
}

// Logon challenge (little-endian):
//   0  cmd 0x00 | 1  0x00 | 2  u16 size = 30 + L | 4  "WoW\0" | 8  3, 3, 5 (version)
//   11 u16 build 12340 | 13 "68x\0" (x86) | 17 "niW\0" (Win) | 21 "BGne" (enGB)
//   25 u32 time-zone bias 60 | 29 IPv4 127.0.0.1 | 33 L | 34 I (no terminator)
std::string challengePacket(std::string_view I) {
  std::string p;
  p.reserve(34 + I.size());
  p.push_back(static_cast<char>(kCmdLogonChallenge));
  p.push_back('\0');
  putU16(p, static_cast<uint16_t>(30 + I.size()));
  p.append("WoW\0", 4);
  p.append({'\x03', '\x03', '\x05'});  // version 3.3.5
  putU16(p, 12340);
  p.append("68x\0", 4);
  p.append("niW\0", 4);
  p.append("BGne", 4);
  putU32(p, 60);
  p.append("\x7F\x00\x00\x01", 4);
  p.push_back(static_cast<char>(I.size()));
  p.append(I);
  return p;
}

// Challenge reply, read in exactly these pieces:
//   cmd, ignored, status | B (32) + G | g (G) + M | N (M) + salt (32) |
//   version challenge (16) + security flags (1), both ignored.
Result<LogonChallenge> logonChallenge(TcpConn& conn, std::string_view I) {
  if (auto sent = conn.writeAll(challengePacket(I)); !sent)
    return failWrap("could not talk to the realm", sent.error());

  auto head = conn.readExact(3);
  if (!head) return fail("the realm closed the connection without answering");
  if (byteAt(*head, 0) != kCmdLogonChallenge) return fail(std::string(kUnexpectedReply));
  if (int status = byteAt(*head, 2); status != 0) return fail(challengeError(status));

  LogonChallenge ch;
  auto bAndGLen = conn.readExact(33);
  if (!bAndGLen) return fail(std::string(kCutShort));
  ch.B = srp6::leInt(std::string_view(*bAndGLen).substr(0, 32));
  size_t gLen = byteAt(*bAndGLen, 32);

  auto gAndNLen = conn.readExact(gLen + 1);
  if (!gAndNLen) return fail(std::string(kCutShort));
  ch.g = srp6::leInt(std::string_view(*gAndNLen).substr(0, gLen));
  size_t nLen = byteAt(*gAndNLen, gLen);

  auto nAndSalt = conn.readExact(nLen + 32);
  if (!nAndSalt) return fail(std::string(kCutShort));
  ch.N = srp6::leInt(std::string_view(*nAndSalt).substr(0, nLen));
  ch.sRaw = nAndSalt->substr(nLen, 32);

  // Version challenge and security flags: read so the reply is consumed exactly, never acted
  // on. No PIN, matrix or token data is read or sent whatever the flags say.
  if (!conn.readExact(17)) return fail(std::string(kCutShort));
  return ch;
}

SrpValues srpCompute(const LogonChallenge& ch, std::string_view I, std::string_view password,
                     const srp6::BigNum& a) {
  using namespace srp6;
  const BigNum A = modExp(ch.g, a, ch.N);
  const BigNum x = passwordExponent(ch.sRaw, protocolUpper(I), protocolUpper(password));
  const BigNum u = scrambler(A, ch.B);
  // (B − k·(g^x mod N)) mod N stays in [0, N) also when B is the smaller one.
  const BigNum kv = mul(BigNum(kMultiplier), modExp(ch.g, x, ch.N));
  const BigNum base = modSub(ch.B, kv, ch.N);
  const BigNum S = modExp(base, add(a, mul(u, x)), ch.N);

  SrpValues v;
  v.A = leBytes(A, 32);
  v.u = leBytes(u, 20);
  v.S = leBytes(S, 32);
  v.K = srpInterleave(v.S);
  v.M1 = clientProof(ch.N, ch.g, protocolUpper(I), ch.sRaw, A, ch.B, v.K);
  v.versionProof = srp6::versionProof(v.A);
  return v;
}

// Logon proof: cmd 0x01 | LE32(A) | M1 (20) | version proof (20) | number of keys 0 |
// security flags 0.
std::string proofPacket(const SrpValues& values) {
  std::string p;
  p.reserve(75);
  p.push_back(static_cast<char>(kCmdLogonProof));
  p.append(values.A);
  p.append(values.M1);
  p.append(values.versionProof);
  p.push_back('\0');
  p.push_back('\0');
  return p;
}

Result<int> logonProof(TcpConn& conn, std::string_view I, std::string_view password,
                       const LogonChallenge& ch) {
  // A zero modulus leaves nothing to compute in; no realm sends one.
  if (ch.N.isZero()) return fail(std::string(kUnexpectedReply));
  auto a = srp6::randomBelow(ch.N);
  if (!a) return fail("could not generate a key");
  SrpValues values = srpCompute(ch, I, password, *a);

  if (!conn.writeAll(proofPacket(values))) return fail("could not send the proof");
  // Only the command and the status matter; the realm's M2 and what follows stay unread.
  auto reply = conn.readExact(2);
  if (!reply) return fail("the realm closed the connection during sign-in");
  if (byteAt(*reply, 0) != kCmdLogonProof) return fail(std::string(kUnexpectedReply));
  return int(byteAt(*reply, 1));
}

namespace {

// Everything from the connection on; every outcome says something about the logon server.
AuthResult exchange(const std::string& host, const std::string& I, std::string_view password) {
  auto conn = dialTCP(realmAddress(host, kLogonPort), kLogonConnectTimeout);
  if (!conn) return {false, false, std::string(kNotAnswering)};
  // One deadline for the whole exchange, however slowly the realm drips its bytes.
  conn->setDeadline(TcpConn::Clock::now() + kLogonExchangeDeadline);

  auto ch = logonChallenge(*conn, I);
  if (!ch) return {false, true, ch.error().text()};
  auto verdict = logonProof(*conn, I, password, *ch);
  if (!verdict) return {false, true, verdict.error().text()};
  if (*verdict == 0) return {true, true, std::string(kAccepted)};
  return {false, true, proofError(*verdict)};
}

}  // namespace

AuthResult verifyCredentials(std::string_view realmlist, std::string_view account,
                             std::string_view password) {
  const std::string I = srp6::protocolUpper(trimSpace(account));
  if (I.empty() || password.empty()) return {false, false, std::string(kEnterCredentials)};
  if (I.size() > kMaxNameBytes) return {false, false, std::string(kNameTooLong)};

  const std::string host = realmHost(realmlist);
  if (host.empty()) return {false, false, std::string(kNoRealmHost)};

  AuthResult r = exchange(host, I, password);
  r.dialed = true;
  return r;
}

}  // namespace korval
