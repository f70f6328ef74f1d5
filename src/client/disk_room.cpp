#include "client/disk_room.h"

namespace korval {

SyncJob clientLegWithRoom(bool deep) {
  SyncJob client;
  client.deep = deep;  // the chain is named after its first job: "repair" or "update"
  client.clientLeg = true;
  client.checkRoom = true;
  return client;
}

}  // namespace korval
