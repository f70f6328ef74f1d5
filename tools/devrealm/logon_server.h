// The test realm's logon and world servers: the server side of the game's logon exchange
// (logon challenge and proof, SRP6 as the realm's own logon server speaks it) on HOST:3724,
// and a world port on HOST:8085 that only accepts connections.
//
// The logon port is fixed by the protocol, so parallel test runs each take their own loopback
// address (any of 127.0.0.0/8) instead of their own port.
//
// Like the real logon server it keeps a connection open after every answer, refusals
// included; the client reads what it needs and closes. Faults make it misbehave on purpose.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account/srp6.h"
#include "base/error.h"

namespace korval::devrealm {

class Realm;

// What the logon server does wrong on purpose, for every connection:
//   refuse=N          answer the challenge with status N (3 bytes) and keep the connection open
//   hangup=challenge  close right after reading the challenge, without answering
//   hangup=proof      answer the challenge, close right after reading the proof
//   cut=N             send only the first N bytes of the challenge reply, then close
//   silent            read the challenge and never answer (the client's deadline ends it)
//   drip              send the challenge reply one byte per second
struct LogonFault {
  enum class Kind { None, Refuse, HangupChallenge, HangupProof, Cut, Silent, Drip };
  Kind kind = Kind::None;
  int value = 0;
};
Result<LogonFault> parseLogonFault(const std::string& spec);

// An account as the realm stores it: upper-cased name, 32 random salt bytes and the verifier
// v = g^x mod N. The password itself is not kept.
struct StoredAccount {
  std::string name;
  std::string salt;
  srp6::BigNum verifier;
};
// "name:password" (the first colon separates; the password may hold colons).
Result<StoredAccount> makeAccount(const std::string& spec);

struct LogonOptions {
  std::string host = "127.0.0.1";
  int logonPort = 3724;
  int worldPort = 8085;  // 0 = no world server
  std::vector<StoredAccount> accounts;
  LogonFault fault;
  // Check the proof's version field the way realms with a strict version check do, and
  // answer a wrong one with status 9 (version not accepted).
  bool strictVersion = false;
};

class LogonServer {
 public:
  // Binds both ports and starts serving; an error names the address that could not be bound.
  static Result<std::unique_ptr<LogonServer>> start(LogonOptions options);
  ~LogonServer() { stop(); }

  // Closes the listeners and every open connection, and waits for their threads.
  void stop();

 private:
  explicit LogonServer(LogonOptions options) : options_(std::move(options)) {}
  void acceptLoop(int listenFd, bool logon);
  void serveLogon(int fd);
  void track(int fd, bool add);

  LogonOptions options_;
  std::vector<int> listeners_;
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::set<int> open_;  // accepted logon connections still being served
  std::condition_variable idle_;
  std::vector<std::thread> threads_;
};

// The devrealm service: --logon HOST (logon on HOST:3724, world on HOST:8085), --account
// NAME:PASSWORD (repeatable), --logon-fault SPEC, --world none (leave the world port closed),
// --logon-version-check strict (check the proof's version field, answer status 9 when wrong);
// and the realm status document PREFIX/status.json (--players N, --realm-name NAME).
struct Service;
Service logonService();

}  // namespace korval::devrealm
