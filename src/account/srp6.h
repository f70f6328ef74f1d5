// The SRP6 arithmetic of the game's logon protocol, shared by the launcher's credential check
// (client side) and the test realm's logon server (server side).
//
// Byte order: the protocol carries every big integer little-endian, so leInt/leBytes are the
// only conversions between byte strings and integers. Hash: SHA-1 throughout.
#pragma once

#include <openssl/bn.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korval::srp6 {

// An owned OpenSSL big number. Arithmetic helpers below allocate their own context; an
// allocation failure throws std::bad_alloc like any other allocation.
class BigNum {
 public:
  BigNum();
  explicit BigNum(unsigned long word);
  BigNum(const BigNum& other);
  BigNum& operator=(const BigNum& other);
  BigNum(BigNum&&) noexcept = default;
  BigNum& operator=(BigNum&&) noexcept = default;

  static BigNum fromHex(std::string_view hex);  // big-endian hex digits

  BIGNUM* get() { return p_.get(); }
  const BIGNUM* get() const { return p_.get(); }
  bool isZero() const { return BN_is_zero(p_.get()); }
  int bits() const { return BN_num_bits(p_.get()); }
  bool operator<(const BigNum& o) const { return BN_cmp(get(), o.get()) < 0; }
  bool operator==(const BigNum& o) const { return BN_cmp(get(), o.get()) == 0; }

 private:
  struct Free {
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
  };
  std::unique_ptr<BIGNUM, Free> p_;
};

BigNum modExp(const BigNum& base, const BigNum& exp, const BigNum& mod);
BigNum mul(const BigNum& a, const BigNum& b);
BigNum add(const BigNum& a, const BigNum& b);
BigNum modAdd(const BigNum& a, const BigNum& b, const BigNum& mod);  // result in [0, mod)
BigNum modSub(const BigNum& a, const BigNum& b, const BigNum& mod);  // result in [0, mod)
BigNum modulo(const BigNum& a, const BigNum& mod);

// A uniformly random integer in [0, n) from the operating system's secure random source;
// fails when the source fails or n is zero.
Result<BigNum> randomBelow(const BigNum& n);

// leInt(bytes): least significant byte first.
BigNum leInt(std::string_view bytes);
// leBytes(x, n): exactly n bytes, least significant first; zero-padded at the end when x is
// shorter, only the n least significant bytes kept when it is longer.
std::string leBytes(const BigNum& x, size_t n);

// SHA-1 over the concatenation of the parts (20 raw bytes).
std::string sha1(std::initializer_list<std::string_view> parts);

// The protocol's well-known group and multiplier. The client computes with the N and g the
// realm sends; only k is fixed.
inline constexpr std::string_view kGroupPrimeHex =
    "894B645E89E1535BBDAD5B8B290650530801B18EBFBF5E8FAB3C82872A3E9BB7";
inline constexpr unsigned long kGroupGenerator = 7;
inline constexpr unsigned long kMultiplier = 3;

// The SHA-1 of the Windows x86 Wow.exe of build 12340, the client this check presents itself
// as. Realms that check client versions expect SHA-1(LE32(A) ‖ this hash) in the proof.
inline constexpr std::string_view kClientExeHash{
    "\xCD\xCB\xBD\x51\x88\x31\x5E\x6B\x4D\x19\x44\x9D\x49\x2D\xBC\xFA\xF1\x56\xA3\x47", 20};

// The proof's version field: SHA-1(LE32(A) ‖ kClientExeHash), with A as sent.
std::string versionProof(std::string_view leA);

// The account name and password as the protocol hashes them: only a-z are upper-cased, every
// other byte (digits, punctuation, any non-ASCII letter) stays as typed, which is what the
// realm's account store does when it makes the verifier.
std::string protocolUpper(std::string_view text);

// x = leInt(SHA-1(salt ‖ SHA-1(I ‖ ":" ‖ P))), with I and P already upper-cased.
BigNum passwordExponent(std::string_view saltRaw, std::string_view upperI, std::string_view upperP);

// u = leInt(SHA-1(LE32(A) ‖ LE32(B))).
BigNum scrambler(const BigNum& A, const BigNum& B);

// SHA_Interleave of RFC 2945 over the 32-byte little-endian S: drop every leading zero byte,
// then one more byte when an odd number remain; hash the even and the odd positions
// separately and interleave the two digests into the 40-byte session key.
std::string srpInterleave(std::string_view s);

// M1 = SHA-1((SHA-1(LE32(N)) XOR SHA-1(LE1(g))) ‖ SHA-1(I) ‖ salt ‖ LE32(A) ‖ LE32(B) ‖ K).
std::string clientProof(const BigNum& N, const BigNum& g, std::string_view upperI,
                        std::string_view saltRaw, const BigNum& A, const BigNum& B,
                        std::string_view K);

}  // namespace korval::srp6
