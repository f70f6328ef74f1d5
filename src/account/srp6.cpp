/*
 * Wraps OpenSSL big numbers in owning values and builds the integer, hash and proof steps of the
 * logon exchange on them. Integers become bytes through leBytes, the bytes go through sha1, and
 * leInt turns a digest back into an integer where arithmetic needs one. A failing OpenSSL call
 * surfaces as std::bad_alloc, while randomBelow returns its failures as a Result. Nothing is kept
 * between calls: the caller carries A, B, the salt and K from step to step.
 */
#include "account/srp6.h"

#include <openssl/evp.h>

#include <algorithm>
#include <new>
#include <string>

#include "base/random.h"
#include "base/text.h"

namespace korval::srp6 {

namespace {

BIGNUM* checked(BIGNUM* p) {
  if (!p) throw std::bad_alloc();
  return p;
}

struct Ctx {
  Ctx() : p(BN_CTX_new()) {
    if (!p) throw std::bad_alloc();
  }
  ~Ctx() { BN_CTX_free(p); }
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  BN_CTX* p;
};

void require(int ok) {
  if (!ok) throw std::bad_alloc();
}

}  // namespace

BigNum::BigNum() : p_(checked(BN_new())) {}

BigNum::BigNum(unsigned long word) : BigNum() { require(BN_set_word(get(), word)); }

BigNum::BigNum(const BigNum& other) : p_(checked(BN_dup(other.get()))) {}

BigNum& BigNum::operator=(const BigNum& other) {
  // The copy is made before reset frees the old number, so a failed BN_dup throws and leaves this
  // value as it was.
  if (this != &other) p_.reset(checked(BN_dup(other.get())));
  return *this;
}

BigNum BigNum::fromHex(std::string_view hex) {
  BigNum out;
  BIGNUM* p = out.get();
  std::string text(hex);
  // p already points at out's number, so BN_hex2bn fills that one instead of allocating another,
  // and out stays the sole owner.
  require(BN_hex2bn(&p, text.c_str()) > 0);
  return out;
}

// A zero modulus has no residues: OpenSSL refuses it, and callers check for it before they
// compute, so a failure here can only be an allocation failure.
BigNum modExp(const BigNum& base, const BigNum& exp, const BigNum& mod) {
  Ctx ctx;
  BigNum r;
  require(BN_mod_exp(r.get(), base.get(), exp.get(), mod.get(), ctx.p));
  return r;
}

BigNum mul(const BigNum& a, const BigNum& b) {
  Ctx ctx;
  BigNum r;
  require(BN_mul(r.get(), a.get(), b.get(), ctx.p));
  return r;
}

BigNum add(const BigNum& a, const BigNum& b) {
  BigNum r;
  require(BN_add(r.get(), a.get(), b.get()));
  return r;
}

BigNum modAdd(const BigNum& a, const BigNum& b, const BigNum& mod) {
  Ctx ctx;
  BigNum r;
  require(BN_mod_add(r.get(), a.get(), b.get(), mod.get(), ctx.p));
  return r;
}

BigNum modSub(const BigNum& a, const BigNum& b, const BigNum& mod) {
  Ctx ctx;
  BigNum r;
  require(BN_mod_sub(r.get(), a.get(), b.get(), mod.get(), ctx.p));
  return r;
}

BigNum modulo(const BigNum& a, const BigNum& mod) {
  Ctx ctx;
  BigNum r;
  require(BN_nnmod(r.get(), a.get(), mod.get(), ctx.p));
  return r;
}

Result<BigNum> randomBelow(const BigNum& n) {
  if (n.isZero()) return fail("empty range");
  // Rejection sampling over just enough bits: fewer than two draws on average.
  int bits = n.bits();
  size_t bytes = static_cast<size_t>((bits + 7) / 8);
  // Clears the bits above the top bit of n. For n = 1000, bits is 10, bytes is 2 and the mask is
  // 0xFF >> 6 = 0x03, so candidates run from 0 to 1023 and those from 1000 up are drawn again.
  unsigned char topMask = static_cast<unsigned char>(0xFF >> (bytes * 8 - bits));
  for (int attempt = 0; attempt < 128; ++attempt) {
    auto raw = secureRandomBytes(bytes);
    if (!raw) return fail(raw.error());
    // leInt reads the last byte as the most significant, so the mask belongs on back().
    raw->back() = static_cast<char>(static_cast<unsigned char>(raw->back()) & topMask);
    BigNum candidate = leInt(*raw);
    if (candidate < n) return candidate;
  }
  return fail("random source keeps failing the range");
}

BigNum leInt(std::string_view bytes) {
  BigNum r;
  require(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()), r.get()) != nullptr);
  return r;
}

std::string leBytes(const BigNum& x, size_t n) {
  size_t full = static_cast<size_t>(BN_num_bytes(x.get()));
  // BN_bn2lebinpad fails when the buffer is too small for x, so the full width is written first
  // and cut afterwards. 0x0102 with n = 1 gives 02; with n = 4 it gives 02 01 00 00.
  std::string out(std::max(full, n), '\0');
  require(BN_bn2lebinpad(x.get(), reinterpret_cast<unsigned char*>(out.data()),
                         static_cast<int>(out.size())) >= 0);
  out.resize(n);  // least significant bytes come first, so this keeps the low n bytes
  return out;
}

std::string sha1(std::initializer_list<std::string_view> parts) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) throw std::bad_alloc();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  bool ok = EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1;
  for (std::string_view part : parts)
    ok = ok && EVP_DigestUpdate(ctx, part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &len) == 1;
  // Freed before require may throw, so a failed digest does not leak the context.
  EVP_MD_CTX_free(ctx);
  require(ok);
  return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string versionProof(std::string_view leA) { return sha1({leA, kClientExeHash}); }

std::string protocolUpper(std::string_view text) { return toUpperAscii(text); }

BigNum passwordExponent(std::string_view saltRaw, std::string_view upperI, std::string_view upperP) {
  // The inner digest goes in as 20 raw bytes, not hex text. Its temporary string lives until the
  // whole expression ends, so the view of it stays valid.
  return leInt(sha1({saltRaw, sha1({upperI, ":", upperP})}));
}

BigNum scrambler(const BigNum& A, const BigNum& B) {
  return leInt(sha1({leBytes(A, 32), leBytes(B, 32)}));
}

std::string srpInterleave(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  // Both halves must be equally long: a 32-byte S with one leading zero byte leaves 31, and
  // dropping one more leaves 15 for each half.
  if (s.size() % 2 == 1) s.remove_prefix(1);
  std::string even, odd;
  for (size_t i = 0; i < s.size(); ++i) (i % 2 == 0 ? even : odd).push_back(s[i]);
  std::string he = sha1({even}), ho = sha1({odd});
  std::string key(40, '\0');
  for (size_t i = 0; i < 20; ++i) {
    key[2 * i] = he[i];
    key[2 * i + 1] = ho[i];
  }
  return key;
}

std::string clientProof(const BigNum& N, const BigNum& g, std::string_view upperI,
                        std::string_view saltRaw, const BigNum& A, const BigNum& B,
                        std::string_view K) {
  std::string groupHash = sha1({leBytes(N, 32)});
  // g is hashed as a single byte, so only its lowest eight bits enter the proof.
  std::string gHash = sha1({leBytes(g, 1)});
  for (size_t i = 0; i < groupHash.size(); ++i) groupHash[i] ^= gHash[i];
  return sha1({groupHash, sha1({upperI}), saltRaw, leBytes(A, 32), leBytes(B, 32), K});
}

}  // namespace korval::srp6
