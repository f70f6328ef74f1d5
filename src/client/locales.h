// The game client's locale folders (Data\enUS, Data\deDE, ...): which of the known locales
// a client folder holds. The realm list, the auto-login files and the locale setting all
// follow this list.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korval {

class Config;

// Every locale the 3.3.5a client ships in, in the order the launcher walks them.
inline constexpr std::array<std::string_view, 12> kKnownLocales = {
    "enUS", "enGB", "deDE", "esES", "esMX", "frFR", "itIT", "koKR", "ruRU", "zhCN", "zhTW", "ptBR"};

// The known locales whose folder exists under clientDir/Data, in the order above.
std::vector<std::string> localeDirsIn(const std::filesystem::path& clientDir);

// localeDirsIn for the configured client folder of the current channel.
std::vector<std::string> localeDirs(const Config& cfg);

}  // namespace korval
