/*
 * Runs an SRP6 logon server for tests, with an optional world port that accepts connections and
 * closes them. startLogonService reads the options, makeAccount turns each password into a salt
 * and verifier, and LogonServer::start opens the listeners before it starts an accept thread for
 * each. Every logon connection is served on a detached thread by serveLogon, which answers the
 * challenge, checks the proof and applies the configured fault on the way. The open_ set, guarded
 * by mu_, lets stop wake these threads and wait until the last one has finished.
 */
#include "logon_server.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "account/tcp.h"
#include "base/random.h"
#include "base/text.h"
#include "base/url.h"
#include "realm.h"
#include "reply.h"

namespace korval::devrealm {

namespace {

using namespace srp6;

// Built on first use, which the language guarantees happens once even when several connection
// threads arrive together; afterwards it is only read.
const BigNum& groupN() {
  static const BigNum n = BigNum::fromHex(kGroupPrimeHex);
  return n;
}
const BigNum& groupG() {
  static const BigNum g(kGroupGenerator);
  return g;
}

// Status codes of the challenge reply that this server sends on its own.
constexpr char kStatusUnknownAccount = 4;

Result<int> listenOn(const std::string& host, int port) {
  std::string address = joinHostPort(host, std::to_string(port));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Only numeric addresses are accepted, so starting the server never waits for a name lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* ai = nullptr;
  std::string service = std::to_string(port);
  if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &ai); rc != 0)
    return fail(fmt::format("cannot listen on {}: {}", address, gai_strerror(rc)));
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  int one = 1;
  // The chain ends at the first failing step, so errno belongs to that step. SO_REUSEADDR lets a
  // restarted server bind while old connections on the port are still in TIME_WAIT.
  bool ok = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
  // Saved before freeaddrinfo and close, which may change errno.
  int err = errno;
  freeaddrinfo(ai);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return fail(Error::fromErrno("cannot listen on " + address, err));
  }
  return fd;
}

// Little-endian: bytes 0x22 0x01 give 0x0122, or 290. The casts keep bytes above 0x7f from being
// sign-extended. The string must hold at least i + 2 bytes.
uint16_t u16At(const std::string& s, size_t i) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[i]) | (static_cast<uint8_t>(s[i + 1]) << 8));
}

// Reads until the client closes (or the server stops): the realm never hangs up first.
void drain(TcpConn& conn) {
  while (conn.readExact(1)) {
  }
}

// Challenge reply: cmd 0, 0, status 0 | LE32(B) | 1, g | 32, LE32(N) | salt (32) |
// version challenge (16) | security flags 0.
std::string challengeReply(const BigNum& B, const std::string& salt) {
  // The length is given because a plain literal would end at its first zero byte. The finished
  // reply has 119 bytes.
  std::string r("\x00\x00\x00", 3);
  r += leBytes(B, 32);
  r += '\x01';
  r += leBytes(groupG(), 1);
  r += '\x20';
  r += leBytes(groupN(), 32);
  r += salt;
  // These bytes are not kept for the proof step, so a fixed filler will do when random bytes
  // cannot be had.
  r += secureRandomBytes(16).value_or(std::string(16, '\x5a'));
  r += '\x00';
  return r;
}

// Accepted proof: cmd 1, status 0 | M2 = SHA-1(LE32(A) ‖ M1 ‖ K) | account flags | survey id |
// login flags: 32 bytes, as the realm's logon server sends them for build 12340.
std::string acceptedReply(const BigNum& A, const std::string& m1, const std::string& K) {
  std::string r("\x01\x00", 2);
  // Depends on K, so the client can tell that the server reached the same session key.
  r += sha1({leBytes(A, 32), m1, K});
  r.append("\x00\x00\x80\x00", 4);
  r.append(4, '\0');
  r.append(2, '\0');
  return r;
}

// Refused proof: cmd 1, status 4 (unknown account or wrong password) and two padding bytes.
const std::string kRejectedReply("\x01\x04\x03\x00", 4);
// Proof with a version field the strict check does not accept: cmd 1, status 9 (version
// invalid), nothing more.
const std::string kVersionRefusedReply("\x01\x09", 2);

}  // namespace

Result<LogonFault> parseLogonFault(const std::string& spec) {
  using K = LogonFault::Kind;
  std::string name = spec, value;
  if (auto eq = spec.find('='); eq != std::string::npos) {
    name = spec.substr(0, eq);
    value = spec.substr(eq + 1);
  }
  // The limit fits the single status byte that refuse sends; cut shares it as a byte count.
  auto number = [&](K kind) -> Result<LogonFault> {
    auto n = parseCount(value);
    if (!n || *n > 255) return fail("logon fault " + quote(spec) + " needs a number from 0 to 255");
    return LogonFault{kind, static_cast<int>(*n)};
  };
  if (name == "refuse") return number(K::Refuse);
  if (name == "cut") return number(K::Cut);
  if (name == "hangup" && value == "challenge") return LogonFault{K::HangupChallenge, 0};
  if (name == "hangup" && value == "proof") return LogonFault{K::HangupProof, 0};
  // An unexpected value, as in "silent=1", matches none of these lines and ends in the error
  // below.
  if (name == "silent" && value.empty()) return LogonFault{K::Silent, 0};
  if (name == "drip" && value.empty()) return LogonFault{K::Drip, 0};
  return fail("unknown logon fault " + quote(spec) +
              " (refuse=N, hangup=challenge, hangup=proof, cut=N, silent, drip)");
}

Result<StoredAccount> makeAccount(const std::string& spec) {
  // The first colon separates, so a password may contain colons but a name may not.
  auto colon = spec.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == spec.size())
    return fail("account " + quote(spec.substr(0, colon)) + " must be given as name:password");
  auto salt = secureRandomBytes(32);
  if (!salt) return fail(salt.error());
  StoredAccount a;
  // Name and password are both put through protocolUpper before hashing. serveLogon compares the
  // name byte for byte, so a client has to send it in that same form.
  a.name = protocolUpper(spec.substr(0, colon));
  a.salt = *salt;
  BigNum x = passwordExponent(a.salt, a.name, protocolUpper(spec.substr(colon + 1)));
  // The verifier is g^x mod N. Only it and the salt are stored, not the password.
  a.verifier = modExp(groupG(), x, groupN());
  return a;
}

Result<std::unique_ptr<LogonServer>> LogonServer::start(LogonOptions options) {
  std::unique_ptr<LogonServer> server(new LogonServer(std::move(options)));
  // The options were moved into the server, so from here on its own copy is read.
  const auto& o = server->options_;
  auto logonFd = listenOn(o.host, o.logonPort);
  if (!logonFd) return fail(logonFd.error());
  server->listeners_.push_back(*logonFd);
  if (o.worldPort > 0) {
    auto worldFd = listenOn(o.host, o.worldPort);
    if (!worldFd) return fail(worldFd.error());  // the destructor closes the logon listener
    server->listeners_.push_back(*worldFd);
  }
  // Threads start only when every listener is open, so an earlier failure has none to join. Index
  // 0 is the logon listener, which the last argument tells acceptLoop.
  for (size_t i = 0; i < server->listeners_.size(); ++i)
    server->threads_.emplace_back(&LogonServer::acceptLoop, server.get(), server->listeners_[i],
                                  i == 0);
  return server;
}

void LogonServer::stop() {
  // Only the first call does the work; a later or concurrent one returns at once, without waiting
  // for it to finish.
  if (stopping_.exchange(true)) return;
  // Shutting the listeners down wakes threads blocked in accept4. They are closed only after the
  // join, so no accept loop can use a descriptor number that has been given to something else.
  for (int fd : listeners_) ::shutdown(fd, SHUT_RDWR);
  {
    std::lock_guard lock(mu_);
    // Ends reads that connection threads are blocked in. Holding mu_ keeps each descriptor from
    // being removed and closed meanwhile.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  for (int fd : listeners_) ::close(fd);
  // The accept threads are gone by now, so open_ can only shrink. The wait keeps the server alive
  // until no connection thread uses it.
  std::unique_lock lock(mu_);
  idle_.wait(lock, [&] { return open_.empty(); });
}

void LogonServer::track(int fd, bool add) {
  std::lock_guard lock(mu_);
  if (add) {
    open_.insert(fd);
    // Catches a connection accepted while stop was already under way: if stop has gone through
    // open_ before this insert, nothing else would wake its thread.
    if (stopping_) ::shutdown(fd, SHUT_RDWR);
  } else {
    open_.erase(fd);
    // Notified while mu_ is held, so stop cannot see the empty set and let the server be destroyed
    // before this call is done.
    idle_.notify_all();
  }
}

void LogonServer::acceptLoop(int listenFd, bool logon) {
  while (!stopping_) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // The call was interrupted or the client left before being accepted; neither says anything
      // about the listener, so it tries again at once.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The pause keeps a lasting error, such as running out of descriptors, from turning the loop
      // into a busy one.
      if (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!logon) {  // the world port only has to accept
      ::close(fd);
      continue;
    }
    // Done before the thread starts, so stop knows of the connection once it has joined this loop.
    track(fd, true);
    std::thread([this, fd] {
      serveLogon(fd);
      // Removed before closing: once closed, the number may be reused for a new connection, and
      // this call would then drop the wrong entry.
      track(fd, false);
      ::close(fd);
    }).detach();
  }
}

void LogonServer::serveLogon(int fd) {
  using Kind = LogonFault::Kind;
  // Both descriptors refer to one socket, so a shutdown on the tracked one also ends reads and
  // writes through conn.
  TcpConn conn(::dup(fd));  // the tracked fd stays valid for stop() until track(fd, false)
  const LogonFault fault = options_.fault;

  // Challenge: cmd 0, error, u16 size, then size bytes whose byte 29 is L and which end in I.
  auto head = conn.readExact(4);
  if (!head || (*head)[0] != '\0') return;
  auto body = conn.readExact(u16At(*head, 2));
  // The length byte must account for the whole body: the name "TEST" has 4 there and needs exactly
  // 34 bytes. The minimum is tested first so that byte 29 exists.
  if (!body || body->size() < 30 || body->size() != 30u + static_cast<uint8_t>((*body)[29])) return;
  const std::string I = body->substr(30);

  if (fault.kind == Kind::HangupChallenge) return;
  if (fault.kind == Kind::Silent) return drain(conn);
  // Comes before the account lookup, so known and unknown names get the same status.
  if (fault.kind == Kind::Refuse) {
    (void)conn.writeAll(std::string{'\0', '\0', static_cast<char>(fault.value)});
    return drain(conn);
  }
  const StoredAccount* account = nullptr;
  // The search runs to the end, so of two accounts with the same name the one given last counts.
  for (const auto& a : options_.accounts)
    if (a.name == I) account = &a;
  if (!account) {
    std::fprintf(stderr, "logon: %s unknown\n", I.c_str());
    (void)conn.writeAll(std::string{'\0', '\0', kStatusUnknownAccount});
    return drain(conn);
  }

  auto b = randomBelow(groupN());
  if (!b) return;
  const BigNum& N = groupN();
  // B = k·v + g^b mod N. The value b is drawn anew for each connection and is needed again for S
  // below.
  const BigNum B = modAdd(mul(BigNum(kMultiplier), account->verifier), modExp(groupG(), *b, N), N);
  const std::string reply = challengeReply(B, account->salt);
  // "cut=10" sends the first 10 bytes and hangs up; any number from 119 up sends the whole reply
  // before hanging up.
  if (fault.kind == Kind::Cut) {
    (void)conn.writeAll(std::string_view(reply).substr(0, std::min<size_t>(fault.value, reply.size())));
    return;
  }
  if (fault.kind == Kind::Drip) {
    for (char c : reply) {
      if (!conn.writeAll(std::string_view(&c, 1))) return;
      // One second per byte, about two minutes for the reply, slept in steps of 50 ms so that stop
      // is noticed quickly. The exchange then goes on as usual.
      for (int i = 0; i < 20 && !stopping_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (stopping_) return;
    }
  } else if (!conn.writeAll(reply)) {
    return;
  }

  // Proof: cmd 1 | LE32(A) | M1 (20) | version proof (20) | key count | security flags.
  auto proof = conn.readExact(75);
  // In these 75 bytes A starts at 1, M1 at 33 and the version proof at 53. The last two bytes are
  // not examined.
  if (!proof || (*proof)[0] != '\x01') return;
  if (fault.kind == Kind::HangupProof) return;
  const BigNum A = leInt(std::string_view(*proof).substr(1, 32));
  const std::string m1 = proof->substr(33, 20);
  bool accepted = false;
  std::string K;
  if (!modulo(A, N).isZero()) {  // A ≡ 0 would make S = 0 whatever the password
    const BigNum u = scrambler(A, B);
    // S = (A·v^u)^b mod N, the value a client with the right password reaches from its own side.
    const BigNum S = modExp(modulo(mul(A, modExp(account->verifier, u, N)), N), *b, N);
    // The fixed width of 32 keeps zero bytes at the high end of S, which would otherwise change
    // the hash.
    K = srpInterleave(leBytes(S, 32));
    const std::string expected = clientProof(N, groupG(), I, account->salt, A, B, K);
    // Compares all 20 bytes in a time that does not depend on where they differ.
    accepted = CRYPTO_memcmp(expected.data(), m1.data(), 20) == 0;
  }
  // Like the realm's own logon server, the version is checked only after a correct proof.
  if (accepted && options_.strictVersion &&
      CRYPTO_memcmp(versionProof(proof->substr(1, 32)).data(), proof->data() + 53, 20) != 0) {
    // Reached only with the strict check on; without it a wrong version proof goes unnoticed.
    std::fprintf(stderr, "logon: %s refused: wrong version proof\n", I.c_str());
    (void)conn.writeAll(kVersionRefusedReply);
    return drain(conn);
  }
  std::fprintf(stderr, "logon: %s %s\n", I.c_str(), accepted ? "accepted" : "rejected");
  (void)conn.writeAll(accepted ? acceptedReply(A, m1, K) : kRejectedReply);
  drain(conn);
}

namespace {

// The realm status document beside the manifest, as the realm publishes it; a test that wants
// another document (a 404, a bad count) puts one in place with the documents service.
void addStatusDocument(Realm& realm) {
  const Args& args = realm.options().args;
  ordered_json doc{{"name", args.get("realm-name", "Korval Dev")}};
  // Read once at startup. A player count that does not parse becomes 0 instead of stopping the
  // realm.
  doc["players"] = parseCount(args.get("players", "0")).value_or(0);
  auto body = memoryBody(dumpJSON(doc) + "\n", "application/json", std::time(nullptr));
  const std::string path = realm.options().prefix + "/status.json";
  realm.addPreRoute([&realm, body, path](const httplib::Request& req, httplib::Response& res) {
    // Other paths and methods are left to the handlers that follow.
    if (req.path != path || (req.method != "GET" && req.method != "HEAD")) return false;
    serveBody(realm, req, res, body);
    return true;
  });
}

Status startLogonService(Realm& realm) {
  // Comes before the --logon test, so status.json is served even when no logon server runs.
  addStatusDocument(realm);
  const Args& args = realm.options().args;
  auto host = args.get("logon");
  if (!host) return {};  // no logon server asked for
  // Like the HTTP side, the logon server never listens beyond this machine.
  if (!host->starts_with("127.") && *host != "::1")
    return fail("--logon: devrealm serves loopback addresses only (127.0.0.0/8 or ::1), not " + *host);
  LogonOptions options;
  options.host = *host;
  if (auto world = args.get("world")) {
    if (*world != "none") return fail("--world takes only the value none (no world server)");
    // With port 0 start opens the logon listener alone.
    options.worldPort = 0;
  }
  for (const auto& spec : args.all("account")) {
    auto account = makeAccount(spec);
    if (!account) return fail(account.error());
    options.accounts.push_back(std::move(*account));
  }
  if (auto spec = args.get("logon-fault")) {
    auto fault = parseLogonFault(*spec);
    if (!fault) return fail(fault.error());
    options.fault = *fault;
  }
  if (auto check = args.get("logon-version-check")) {
    if (*check != "strict") return fail("--logon-version-check takes only the value strict");
    options.strictVersion = true;
  }
  // These texts are made before options is moved into the server, after which its host and
  // accounts can no longer be relied on.
  const std::string where = joinHostPort(options.host, std::to_string(options.logonPort));
  const std::string world = options.worldPort > 0 ? fmt::format(", world port {}", options.worldPort) : "";
  const std::string accounts = countOf(static_cast<int64_t>(options.accounts.size()), "account");
  auto server = LogonServer::start(std::move(options));
  if (!server) return fail(server.error());
  fmt::print(stderr, "logon server on {}{}, {}\n", where, world, accounts);
  // The stop callback holds the server, so it lives as long as the realm keeps that callback.
  std::shared_ptr<LogonServer> running(std::move(*server));
  realm.onStop([running] { running->stop(); });
  return {};
}

}  // namespace

// The option list names the seven options read by startLogonService and addStatusDocument, so one
// added there belongs here too.
Service logonService() {
  return {"logon",
          "logon server (SRP6) on --logon HOST:3724 with --account NAME:PASSWORD, world port "
          "HOST:8085 (--world none), --logon-fault SPEC, --logon-version-check strict; status.json "
          "beside the manifest (--players N, --realm-name NAME)",
          {"logon", "account", "logon-fault", "logon-version-check", "world", "players",
           "realm-name"},
          startLogonService};
}

}  // namespace korval::devrealm
