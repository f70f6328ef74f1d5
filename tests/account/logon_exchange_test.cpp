// The client side of the logon exchange against a scripted peer that answers exact bytes:
// how each reply is read, where a short or odd reply is caught, and what the player is told.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "account/srp.h"

namespace korval {
namespace {

// One connection on 127.0.0.1: reads each step's byte count, then sends its reply; after the
// last step it hangs up, or keeps reading until the client closes (as a real realm does).
class ScriptedPeer {
 public:
  struct Step {
    size_t read;
    std::string reply;
  };

  ScriptedPeer(std::vector<Step> steps, bool hangUp) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listenFd_, 1), 0);
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, steps = std::move(steps), hangUp] {
      TcpConn conn(::accept(listenFd_, nullptr, nullptr));
      for (const auto& step : steps) {
        auto got = conn.readExact(step.read);
        if (!got) return;
        received_ += *got;
        if (!conn.writeAll(step.reply)) return;
      }
      if (hangUp) return;
      while (conn.readExact(1)) {
      }
    });
  }
  ~ScriptedPeer() {
    thread_.join();
    ::close(listenFd_);
  }

  TcpConn dial() {
    auto conn = dialTCP("127.0.0.1:" + std::to_string(port_), std::chrono::seconds(8));
    EXPECT_TRUE(conn.has_value());
    conn->setDeadline(TcpConn::Clock::now() + std::chrono::seconds(8));
    return std::move(*conn);
  }
  const std::string& received() const { return received_; }  // valid after the peer is done

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::string received_;
  std::thread thread_;
};

const std::string kI = "PLAYER";
const size_t kChallengeSize = 34 + kI.size();

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(char(b));
  return s;
}

// A well-formed challenge reply: B, g = 7, the 32-byte group prime, a salt, 17 trailing bytes.
std::string goodReply(int nLength = 32) {
  std::string r = bytes({0, 0, 0}) + std::string(32, '\x42') + bytes({1, 7, nLength});
  r += srp6::leBytes(srp6::BigNum::fromHex(srp6::kGroupPrimeHex), 32).substr(0, nLength);
  r += std::string(32, '\x5a');
  r += std::string(16, '\x11') + bytes({0});
  return r;
}

TEST(LogonChallenge, RepliesAndWhatThePlayerIsTold) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  const std::string full = goodReply();
  const Case cases[] = {
      {"no reply at all", "", "the realm closed the connection without answering"},
      {"wrong command byte", bytes({1, 0, 0}), "unexpected reply from the realm"},
      {"refusal code 4", bytes({0, 0, 4}), "No such account on this realm."},
      {"refusal code 2", bytes({0, 0, 2}), "The realm refused the sign-in (code 2)."},
      {"g length 1, then the end before N's length", full.substr(0, 3 + 33 + 1),
       "the realm's reply was cut short"},
      {"ends inside B", full.substr(0, 20), "the realm's reply was cut short"},
      {"ends inside the version challenge", full.substr(0, full.size() - 5),
       "the realm's reply was cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({{kChallengeSize, c.reply}}, /*hangUp=*/true);
    TcpConn conn = peer.dial();
    auto ch = logonChallenge(conn, kI);
    ASSERT_FALSE(ch.has_value());
    EXPECT_EQ(ch.error().text(), c.want);
  }
}

TEST(LogonChallenge, ReadsTheGroupAsSentAndNothingBeyondTheReply) {
  // The realm keeps the connection open; the client must not wait for more than it needs.
  ScriptedPeer peer({{kChallengeSize, goodReply() + "trailing bytes nobody reads"}}, false);
  TcpConn conn = peer.dial();
  auto ch = logonChallenge(conn, kI);
  ASSERT_TRUE(ch.has_value()) << ch.error().text();
  EXPECT_EQ(ch->g, srp6::BigNum(7));
  EXPECT_EQ(ch->N, srp6::BigNum::fromHex(srp6::kGroupPrimeHex));
  EXPECT_EQ(ch->sRaw, std::string(32, '\x5a'));
  EXPECT_EQ(ch->B, srp6::leInt(std::string(32, '\x42')));
  conn.close();
}

TEST(LogonProof, VerdictBytes) {
  struct Case {
    const char* name;
    std::string reply;
    bool hangUp;
    std::optional<int> status;  // empty: an error
    std::string error;
  };
  const Case cases[] = {
      {"01 00 accepted, M2 and the rest unread", bytes({1, 0}) + std::string(30, '\x33'), false, 0, ""},
      {"01 04 rejected", bytes({1, 4, 3, 0}), false, 4, ""},
      {"01 09 version refused", bytes({1, 9}), false, 9, ""},
      {"00 00 is no proof reply", bytes({0, 0}), false, std::nullopt, "unexpected reply from the realm"},
      {"closed without a verdict", "", true, std::nullopt, "the realm closed the connection during sign-in"},
      {"one byte, then closed", bytes({1}), true, std::nullopt, "the realm closed the connection during sign-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({{kChallengeSize, goodReply()}, {75, c.reply}}, c.hangUp);
    {
      TcpConn conn = peer.dial();
      auto ch = logonChallenge(conn, kI);
      ASSERT_TRUE(ch.has_value()) << ch.error().text();
      auto verdict = logonProof(conn, kI, "secret", *ch);
      if (c.status) {
        ASSERT_TRUE(verdict.has_value()) << verdict.error().text();
        EXPECT_EQ(*verdict, *c.status);
      } else {
        ASSERT_FALSE(verdict.has_value());
        EXPECT_EQ(verdict.error().text(), c.error);
      }
    }
  }
}

TEST(LogonProof, ZeroModulusIsAnUnexpectedReply) {
  ScriptedPeer peer({{kChallengeSize, goodReply(0)}}, false);
  TcpConn conn = peer.dial();
  auto ch = logonChallenge(conn, kI);
  ASSERT_TRUE(ch.has_value()) << ch.error().text();
  auto verdict = logonProof(conn, kI, "secret", *ch);
  ASSERT_FALSE(verdict.has_value());
  EXPECT_EQ(verdict.error().text(), "unexpected reply from the realm");
  conn.close();
}

TEST(RealmHost, Forms) {
  struct Case {
    const char* realmlist;
    const char* host;
    const char* address;
  };
  const Case cases[] = {
      {"logon.example:3724", "logon.example", "logon.example:3724"},
      {"logon.example/", "logon.example", "logon.example:3724"},
      {"scheme://logon.example/path?q", "logon.example", "logon.example:3724"},
      {"  logon.example  ", "logon.example", "logon.example:3724"},
      {"logon.example?x=1", "logon.example", "logon.example:3724"},
      {"[::1]:3724", "::1", "[::1]:3724"},
      {"::1", "::1", "[::1]:3724"},
      {"", "", ""},
      {"   ", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realmlist);
    std::string host = realmHost(c.realmlist);
    EXPECT_EQ(host, c.host);
    if (!host.empty()) {
      EXPECT_EQ(realmAddress(host, kLogonPort), c.address);
    }
  }
}

// A refused proof: 4 and 5 both mean a wrong name or password (the realm says 4 for a wrong
// password), 9 a version it does not accept; other statuses read as in a refused challenge.
TEST(ProofError, Sentences) {
  const std::pair<int, const char*> cases[] = {
      {4, "The realm rejected that account name and password."},
      {5, "The realm rejected that account name and password."},
      {9, "This client build is not accepted by the realm."},
      {3, "The account is banned."},
      {8, "The realm is busy — try again in a moment."},
      {14, "The realm refused the sign-in (code 14)."},
  };
  for (const auto& [status, sentence] : cases) EXPECT_EQ(proofError(status), sentence) << status;
}

}  // namespace
}  // namespace korval
