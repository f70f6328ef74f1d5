// Linux: a random 256-bit key lives in the Secret Service (gnome-keyring, KWallet, KeePassXC),
// reached through the desktop module, and the password is sealed with AES-256-GCM under it.
//
// Sealed form, base64 of:  "KVP1" (format tag, also the AAD) | nonce (12) | ciphertext | tag (16)
#include "config/secret_store.h"

#include <openssl/evp.h>

#include <chrono>
#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/random.h"
#include "config/desktop_module.h"

namespace korval {

namespace {

constexpr std::string_view kFormatTag = "KVP1";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
// A bus that accepts the call but never answers, or an unlock prompt nobody sees, must not
// hold the launcher forever.
constexpr auto kKeyringTimeout = std::chrono::seconds(30);

// lookupKey and storeKey both address the keyring through this one item. A change to the schema,
// attribute or value would ask for a different item than the one that holds the key of passwords
// already sealed.
SecretItem keyItem() {
  return {.schema = "net.korval.launcher",
          .attribute = "purpose",
          .value = "password-key",
          .label = "Korval launcher: key of the saved password"};
}

// The stored key, or nullopt when the keyring answers but holds none.
Result<std::optional<std::string>> lookupKey() {
  auto desktop = desktopServices();
  if (!desktop) return fail("the keyring is not available: " + desktop.error().text());
  auto text = (*desktop)->lookupSecret(keyItem(), kKeyringTimeout);
  if (!text) return fail(text.error());
  // An empty optional means the keyring answered and holds no key; a failed or damaged lookup is
  // an error instead. keyForSealing creates a key only in the first case, so a keyring that is
  // merely unreachable does not get its key replaced.
  if (!*text) return std::optional<std::string>();
  auto key = base64Decode(**text);
  if (!key || key->size() != kKeyLen) return fail("the keyring holds a damaged launcher key");
  return std::optional<std::string>(std::move(*key));
}

Status storeKey(const std::string& key) {
  auto desktop = desktopServices();
  if (!desktop) return fail("the keyring is not available: " + desktop.error().text());
  return (*desktop)->storeSecret(keyItem(), base64Encode(key), kKeyringTimeout);
}

// For sealing only. unprotectSecret calls lookupKey directly, because a newly made key could not
// open a password sealed earlier.
Result<std::string> keyForSealing() {
  auto existing = lookupKey();
  if (!existing) return fail(existing.error());
  if (*existing) return std::move(**existing);
  auto fresh = secureRandomBytes(kKeyLen);
  if (!fresh) return fail(fresh.error());
  if (auto st = storeKey(*fresh); !st) return fail(st.error());
  // Read it back: when two launchers create a key at once, the one the keyring kept wins.
  auto stored = lookupKey();
  if (!stored) return fail(stored.error());
  if (!*stored) return fail("the keyring did not keep the launcher key");
  return std::move(**stored);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
// Non-const strings, such as the output buffers, take this overload; a const string converts to a
// view and takes the one above.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// GCM ciphertext is as long as its plain text, so an 8-byte password gives 4 + 12 + 8 + 16 = 40
// bytes, or 56 characters of base64.
Result<std::string> sealWith(const std::string& key, std::string_view plain) {
  // Each call needs a new nonce: two texts sealed with the same key and nonce would break both the
  // secrecy and the authentication of GCM.
  auto nonce = secureRandomBytes(kNonceLen);
  if (!nonce) return fail(nonce.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string ct(plain.size(), '\0');
  std::string tag(kTagLen, '\0');
  int len = 0, ignored = 0;
  // The order is fixed by the cipher: key and nonce, then the tag text as AAD (null output), then
  // the password, then the final step, after which the GCM tag can be read. The first failure, a
  // null context included, skips the rest.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key),
                                      bytes(*nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &ignored, bytes(kFormatTag),
                              int(kFormatTag.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), bytes(ct), &len, bytes(plain), int(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), bytes(ct) + len, &ignored) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagLen), tag.data()) == 1;
  if (!ok) return fail("cannot seal the password: the cipher failed");
  return base64Encode(std::string(kFormatTag) + *nonce + ct + tag);
}

// blob must come from sealedBlob, whose length check keeps the subtractions below from wrapping.
// Of a 40-byte blob, 36 bytes remain after the format tag: 12 of nonce, 8 of ciphertext and 16 of
// GCM tag.
Result<std::string> openSealed(const std::string& key, std::string_view blob) {
  blob.remove_prefix(kFormatTag.size());
  std::string nonce(blob.substr(0, kNonceLen));
  std::string tag(blob.substr(blob.size() - kTagLen));
  std::string_view ct = blob.substr(kNonceLen, blob.size() - kNonceLen - kTagLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(ct.size(), '\0');
  int len = 0, ignored = 0;
  // The expected GCM tag must be set before the final step, which is where it is compared. Until
  // that step succeeds plain holds unverified bytes, so it is returned only when ok is true.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key),
                                      bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &ignored, bytes(kFormatTag),
                              int(kFormatTag.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(ct), int(ct.size())) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagLen), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &ignored) == 1;
  if (!ok) return fail("the saved password was sealed with another key or has been altered");
  return plain;
}

std::optional<std::string> sealedBlob(std::string_view stored) {
  auto blob = base64Decode(stored);
  // The fixed parts take 4 + 12 + 16 = 32 bytes, so a blob passes from 33 bytes on, with at least
  // one byte of ciphertext.
  if (!blob || blob->size() <= kFormatTag.size() + kNonceLen + kTagLen ||
      !blob->starts_with(kFormatTag))
    return std::nullopt;
  return blob;
}

}  // namespace

// Judges the form alone and does not ask the keyring, so the answer is the same while the keyring
// is locked or absent.
bool looksProtected(std::string_view stored) { return sealedBlob(stored).has_value(); }

Result<std::string> protectSecret(std::string_view plain) {
  auto key = keyForSealing();
  if (!key) return fail(key.error());
  return sealWith(*key, plain);
}

Result<std::string> unprotectSecret(std::string_view sealed) {
  // The form is checked first, so text that was never sealed fails without a call to the keyring.
  auto blob = sealedBlob(sealed);
  if (!blob) return fail("the saved password is not in the sealed form");
  auto key = lookupKey();
  if (!key) return fail(key.error());
  if (!*key) return fail("the keyring no longer holds the key of the saved password");
  return openSealed(**key, *blob);
}

}  // namespace korval
