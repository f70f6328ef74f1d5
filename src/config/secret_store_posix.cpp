// Linux: a random 256-bit key lives in the Secret Service (gnome-keyring, KWallet, KeePassXC),
// and the password is sealed with AES-256-GCM under it.
//
// Sealed form, base64 of:  "KVP1" (format tag, also the AAD) | nonce (12) | ciphertext | tag (16)
#include "config/secret_store.h"

#include <libsecret/secret.h>
#include <openssl/evp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/base64.h"
#include "base/random.h"
#include "base/text.h"

namespace korval {

namespace {

constexpr std::string_view kFormatTag = "KVP1";
constexpr size_t kKeyLen = 32, kNonceLen = 12, kTagLen = 16;
// A bus that accepts the call but never answers, or an unlock prompt nobody sees, must not
// hold the launcher forever.
constexpr auto kKeyringTimeout = std::chrono::seconds(30);

const SecretSchema* keySchema() {
  static const SecretSchema schema = {
      "net.korval.launcher",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &schema;
}
constexpr const char* kPurpose = "password-key";

// Cancels a keyring call when it has not finished in time.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, kKeyringTimeout, [this] { return done_; }))
        g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    watcher_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watcher_;
};

Error keyringError(GError* err) {
  std::string msg = err ? err->message : "unknown failure";
  bool timedOut = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (err) g_error_free(err);
  if (timedOut) return Error("the keyring did not answer within " +
                             humanDuration(kKeyringTimeout));
  return Error("the keyring is not available: " + msg);
}

// The stored key, or nullopt when the keyring answers but holds none.
Result<std::optional<std::string>> lookupKey() {
  Deadline deadline;
  GError* err = nullptr;
  gchar* text = secret_password_lookup_sync(keySchema(), deadline.cancellable(), &err, "purpose",
                                            kPurpose, nullptr);
  if (err) return fail(keyringError(err));
  if (!text) return std::optional<std::string>();
  auto key = base64Decode(text);
  secret_password_free(text);
  if (!key || key->size() != kKeyLen) return fail("the keyring holds a damaged launcher key");
  return std::optional<std::string>(std::move(*key));
}

Status storeKey(const std::string& key) {
  Deadline deadline;
  GError* err = nullptr;
  std::string text = base64Encode(key);
  gboolean ok = secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT,
                                           "Korval launcher: key of the saved password",
                                           text.c_str(), deadline.cancellable(), &err, "purpose",
                                           kPurpose, nullptr);
  if (!ok) return fail(keyringError(err));
  return {};
}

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
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> sealWith(const std::string& key, std::string_view plain) {
  auto nonce = secureRandomBytes(kNonceLen);
  if (!nonce) return fail(nonce.error());
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string ct(plain.size(), '\0');
  std::string tag(kTagLen, '\0');
  int len = 0, ignored = 0;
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

Result<std::string> openSealed(const std::string& key, std::string_view blob) {
  blob.remove_prefix(kFormatTag.size());
  std::string nonce(blob.substr(0, kNonceLen));
  std::string tag(blob.substr(blob.size() - kTagLen));
  std::string_view ct = blob.substr(kNonceLen, blob.size() - kNonceLen - kTagLen);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string plain(ct.size(), '\0');
  int len = 0, ignored = 0;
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
  if (!blob || blob->size() <= kFormatTag.size() + kNonceLen + kTagLen ||
      !blob->starts_with(kFormatTag))
    return std::nullopt;
  return blob;
}

}  // namespace

bool looksProtected(std::string_view stored) { return sealedBlob(stored).has_value(); }

Result<std::string> protectSecret(std::string_view plain) {
  auto key = keyForSealing();
  if (!key) return fail(key.error());
  return sealWith(*key, plain);
}

Result<std::string> unprotectSecret(std::string_view sealed) {
  auto blob = sealedBlob(sealed);
  if (!blob) return fail("the saved password is not in the sealed form");
  auto key = lookupKey();
  if (!key) return fail(key.error());
  if (!*key) return fail("the keyring no longer holds the key of the saved password");
  return openSealed(**key, *blob);
}

}  // namespace korval
