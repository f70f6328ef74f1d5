/*
 * Turns one probe of the manifest address into an atomic yes or no; a later failed probe clears an
 * earlier yes.
 */
#include "channel/devprobe.h"

#include "base/probe.h"

namespace korval {

void DevChannelProbe::probe(const http::Client& client, const std::string& url) {
  ProbeResult r = probeResource(client, url);
  ok_ = r.outcome == ProbeOutcome::Present && !r.tag.empty();
}

}  // namespace korval
