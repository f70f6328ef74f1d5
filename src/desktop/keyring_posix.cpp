/*
 * Looks up and stores one secret through blocking libsecret calls, each bounded by a timer thread.
 * Both functions build a schema from the item, pass the call the cancellable of a local Deadline,
 * and turn a GError into a launcher error. A timeout therefore surfaces as a cancelled call, which
 * keyringError words as a keyring that did not answer.
 */
#include "desktop/keyring.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/text.h"

namespace korval {

namespace {

// Cancels a keyring call when it has not finished in time: a bus that accepts the call but
// never answers, or an unlock prompt nobody sees, must not hold the launcher forever.
class Deadline {
 public:
  explicit Deadline(std::chrono::seconds timeout) : cancellable_(g_cancellable_new()) {
    watcher_ = std::thread([this, timeout] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      // Setting done_ under the mutex keeps the watcher from missing it between testing the
      // predicate and going to sleep. The join must precede the unref, because the watcher may
      // still be cancelling the object.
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

// The schema borrows the item's strings, so item must outlive every use of it; the null name ends
// the attribute list.
SecretSchema schemaOf(const SecretItem& item) {
  return {item.schema.c_str(),
          SECRET_SCHEMA_NONE,
          {{item.attribute.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
}

// Takes ownership of err, so the message is copied and the code tested before it is freed.
Error keyringError(GError* err, std::chrono::seconds timeout) {
  std::string msg = err ? err->message : "unknown failure";
  bool timedOut = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (err) g_error_free(err);
  if (timedOut) return Error("the keyring did not answer within " + humanDuration(timeout));
  return Error("the keyring is not available: " + msg);
}

}  // namespace

Result<std::optional<std::string>> lookupSecret(const SecretItem& item, std::chrono::seconds timeout) {
  SecretSchema schema = schemaOf(item);
  Deadline deadline(timeout);
  GError* err = nullptr;
  gchar* text = secret_password_lookup_sync(&schema, deadline.cancellable(), &err, item.attribute.c_str(),
                                            item.value.c_str(), nullptr);
  if (err) return fail(keyringError(err, timeout));
  // Null without an error means the keyring answered but holds no such item: a success with an
  // empty optional.
  if (!text) return std::optional<std::string>();
  std::string secret = text;
  secret_password_free(text);
  return std::optional<std::string>(std::move(secret));
}

Status storeSecret(const SecretItem& item, const std::string& secret, std::chrono::seconds timeout) {
  SecretSchema schema = schemaOf(item);
  Deadline deadline(timeout);
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, item.label.c_str(), secret.c_str(),
                                           deadline.cancellable(), &err, item.attribute.c_str(),
                                           item.value.c_str(), nullptr);
  if (!ok) return fail(keyringError(err, timeout));
  return {};
}

}  // namespace korval
