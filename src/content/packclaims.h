// What stands in the way of ticking a pack. A pack may place a file only where no other source
// delivers one: not on a path of the client manifest, nor on one the delivery record gives to
// the client, an add-on, another pack or the developer renderer (the whole pack is refused,
// naming the path). Where a file stands that the launcher cannot show this pack delivered, the
// file is the player's: the pack replaces it only when the player agreed in the page, and then
// the player's file is kept in the backup folder until the pack is unticked. A file that holds
// exactly the bytes the pack publishes for its path (one ticked before the record was kept)
// counts as the pack's.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "content/packs.h"
#include "sync/manifest.h"

namespace korval {

// The player's files the pack would replace (its paths, manifest order); an error naming the
// first path another source owns. client is the client manifest, when it could be read.
Result<std::vector<std::string>> packClaims(const Config& cfg, const PackEntry& entry, const Manifest& pack,
                                            const Manifest* client);

// The refusal for player's files the player has not agreed to replace.
std::string playerFilesNote(const PackEntry& entry, const std::vector<std::string>& paths);

// The paths of wanted that are not in agreed.
std::vector<std::string> notAgreed(const std::vector<std::string>& wanted, const std::set<std::string>& agreed);

}  // namespace korval
