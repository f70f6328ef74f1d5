/*
 * Builds the SyncTarget for a chain from the configuration. The limits are copied from one
 * snapshot, while the delivered callbacks and the record pointer reach back into cfg, so cfg must
 * outlive the target as well.
 */
#include "sync/config_target.h"

#include "base/text.h"

namespace korval {

SyncTarget syncTargetOf(Config& cfg) {
  ConfigData d = cfg.snapshot();
  SyncTarget t;
  t.clientDir = cfg.clientDir();
  t.devChannel = cfg.onDevChannel();
  t.clientManifestUrl = cfg.clientManifestURL();
  t.limits.parallel = d.parallel;
  t.limits.connections = d.connections;
  t.delivered.contains = [&cfg](const std::string& path) { return cfg.wasDelivered(path); };
  t.delivered.add = [&cfg](const std::string& path) { cfg.markDelivered({path}); };
  t.delivered.save = [&cfg] { return cfg.save(); };
  t.record = &cfg.delivery();
  if (cfg.separateDevDir()) {
    // The other install is the one not in use: with dev true it is installDir with the "live"
    // manifest.
    bool dev = cfg.onDevChannel();
    t.other.dir = trimSpace(dev ? d.installDir : d.devInstallDir);
    t.other.manifestUrl = cfg.manifestURLFor(dev ? "live" : "dev");
    t.other.name = dev ? "live" : "developer";
  }
  return t;
}

TargetSource targetSourceOf(Config& cfg) {
  return [&cfg] { return syncTargetOf(cfg); };
}

}  // namespace korval
