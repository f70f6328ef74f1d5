#include "sync/config_target.h"

namespace korval {

SyncTarget syncTargetOf(Config& cfg) {
  ConfigData d = cfg.snapshot();
  SyncTarget t;
  t.clientDir = cfg.ClientDir();
  t.devChannel = cfg.OnDevChannel();
  t.clientManifestUrl = cfg.ClientManifestURL();
  t.limits.parallel = d.parallel;
  t.limits.connections = d.connections;
  t.delivered.contains = [&cfg](const std::string& path) { return cfg.WasDelivered(path); };
  t.delivered.add = [&cfg](const std::string& path) { cfg.MarkDelivered({path}); };
  t.delivered.save = [&cfg] { return cfg.Save(); };
  return t;
}

TargetSource targetSourceOf(Config& cfg) {
  return [&cfg] { return syncTargetOf(cfg); };
}

}  // namespace korval
