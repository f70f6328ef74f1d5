// The SRP6 arithmetic and the two packets against reference vectors made by an independent
// computation (tests/fixtures/srp/make_vectors.py, which also plays the realm's side).
#include <gtest/gtest.h>

#include "account/srp.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "support/fixtures.h"

namespace korval {
namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const json& vectors() {
  static const json doc = [] {
    auto text = readFile(testkit::fixturePath("srp/vectors.json"));
    if (!text) throw std::runtime_error(text.error().text());
    return *parseJSON(*text);
  }();
  return doc;
}

TEST(SrpVectors, ExchangeMatchesReference) {
  for (const auto& v : vectors()["exchanges"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    const std::string I = srp6::protocolUpper(trimSpace(v["account"].get<std::string>()));
    EXPECT_EQ(hexLower(I), v["I"]);

    LogonChallenge ch{srp6::leInt(unhex(v["B"])), srp6::leInt(unhex(v["N"])),
                 srp6::leInt(unhex(v["g"])), unhex(v["salt"])};
    SrpValues got = srpCompute(ch, I, v["password"].get<std::string>(), srp6::leInt(unhex(v["a"])));
    EXPECT_EQ(hexLower(got.A), v["A"]);
    EXPECT_EQ(hexLower(got.u), v["u"]);
    EXPECT_EQ(hexLower(got.S), v["S"]);
    EXPECT_EQ(hexLower(got.K), v["K"]);
    EXPECT_EQ(hexLower(got.M1), v["M1"]);
    EXPECT_EQ(hexLower(got.versionProof), v["version_proof"]);
    EXPECT_EQ(hexLower(challengePacket(I)), v["challenge_packet"]);
    EXPECT_EQ(hexLower(proofPacket(got)), v["proof_packet"]);
  }
}

// RFC 2945's SHA_Interleave: every leading zero byte goes, then one more when an odd number
// remain (00 05 00 07 … loses three bytes, not the four a pairwise rule would drop).
TEST(SrpVectors, InterleaveDropsLeadingZerosThenEvensTheLength) {
  for (const auto& v : vectors()["interleave"]) {
    SCOPED_TRACE(v["name"].get<std::string>());
    EXPECT_EQ(hexLower(srp6::srpInterleave(unhex(v["S"]))), v["K"]);
  }
}

TEST(SrpVectors, LittleEndianConversions) {
  srp6::BigNum x = srp6::leInt(std::string("\x01\x02\x03", 3));  // 0x030201
  EXPECT_EQ(hexLower(srp6::leBytes(x, 5)), "0102030000");         // padded at the end
  EXPECT_EQ(hexLower(srp6::leBytes(x, 2)), "0102");               // low bytes kept
  EXPECT_EQ(hexLower(srp6::leBytes(srp6::BigNum(0), 2)), "0000");
}

}  // namespace
}  // namespace korval
