// The one test before the launcher deletes or overwrites a file in a client folder (other than
// a client-manifest file on an install, update or repair): the file is the launcher's, and
// unchanged. That is, the delivery record lists it (under the given source) and the bytes on
// disk still have the recorded size and SHA-256. Anything else — a file the record does not
// know, one the player edited or replaced, a link — is the player's and stays.
#pragma once

#include <string>

#include "base/error.h"
#include "config/delivery_record.h"

namespace korval {

// True when the record lists path under source ("" for any source) and the file at that path
// in clientDir is a regular file (not a link) with the recorded size and checksum.
bool deliveredUnchanged(const DeliveryRecord& record, const std::string& clientDir, const std::string& path,
                        const std::string& source = {});

enum class RemoveOutcome { Removed, Absent, Kept };

// Removes path from clientDir when deliveredUnchanged says it may go, and drops it from the
// record when it is removed or already gone. Kept: the file is not provably the launcher's and
// was left in place. An error: the removal itself failed.
Result<RemoveOutcome> removeDelivered(DeliveryRecord& record, const std::string& clientDir, const std::string& path,
                                const std::string& source = {});

}  // namespace korval
