// The desktop portal's folder chooser, and the folder a chooser's URI names (see the table in
// desktop_services.h for what each answers).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace korval {

std::optional<std::string> portalPickFolderUri(const std::string& title, const std::string& parentWindow,
                                               std::stop_token stop);
std::string localFolder(const std::string& uri);

}  // namespace korval
