/*
 * Ties a refused cache sweep to its elevated retry. offerElevatedRetry records a permit in the
 * grant, and retryElevated must take it before the runner starts, so both need the same
 * ElevationGrant object.
 */
#include "privileged/elevated_retry.h"

#include "base/log.h"

namespace korval {

bool offerElevatedRetry(const CacheSweep& sweep, std::string_view clientDir, ElevationGrant& grant) {
  // Locked or failed files alone earn no offer: denied 0 with locked 3 returns false and leaves
  // any earlier permit as it was.
  if (sweep.denied == 0 || !validateSweepTarget(clientDir)) return false;
  grant.mint(kClearCacheOp);
  return true;
}

json cacheSweepReply(const CacheSweep& sweep, bool elevatable) {
  json j = sweep;
  if (elevatable) j["elevatable"] = true;
  j["op"] = kClearCacheOp;
  return j;
}

ElevationOutcome retryElevated(const ElevationRequest& request, ElevationGrant& grant,
                               const ElevationRunner& runner) {
  ElevationOutcome refused;
  refused.op = request.op;
  if (!isElevatedOp(request.op)) {
    refused.error = "unknown operation";
    refused.message = "The launcher will not run that with administrator rights.";
    return refused;
  }
  if (request.syncRunning) {
    refused.message = "A sync is running — cancel or let it finish first.";
    return refused;
  }
  if (!grant.take(request.op)) {
    refused.message = "Nothing has been refused, so there is nothing to retry with administrator rights.";
    return refused;
  }
  // The configured folder may have changed since the permit was minted. A refusal here has already
  // spent it.
  if (auto target = validateSweepTarget(request.clientDir); !target) {
    refused.error = target.error().text();
    refused.message = "The launcher will not clear a cache there: " + refused.error;
    return refused;
  }
  logf("retrying {} with administrator rights, at the player's request", request.op);
  ElevationOutcome outcome = runner(request.op, request.stateDir);
  logf("elevated {}: {}", request.op, outcome.message);
  return outcome;
}

}  // namespace korval
