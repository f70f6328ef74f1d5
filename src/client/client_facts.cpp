/*
 * Gathers the facts into a local Values before taking the lock, so get() does not wait on the disk
 * reads.
 */
#include "client/client_facts.h"

#include "client/wtf_files.h"

namespace korval {

void ClientFacts::refresh(const Config& cfg) {
  Values v;
  v.cvarSpecs = managedCVars(&cfg);
  // A failed read leaves current empty instead of keeping the previous values.
  if (auto values = readConfigWTF(cfg)) v.current = std::move(*values);
  v.autoLoginReady = autoLoginReady(cfg);
  std::lock_guard lock(mu_);
  values_ = std::move(v);
}

ClientFacts::Values ClientFacts::get() const {
  std::lock_guard lock(mu_);
  return values_;
}

}  // namespace korval
