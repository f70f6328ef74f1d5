// The published launcher build this launcher installs: the names under which the realm's
// downloads endpoint and the release assets publish it, and the executable format it must have.
// Which one applies is fixed at compile time: a launcher only ever offers and installs a build
// of its own platform.
#pragma once

#include <cstdint>
#include <string_view>

namespace korval {

enum class ExecutableFormat {
  WindowsPE,   // "MZ"
  ElfX86_64,   // 64-bit little-endian ELF for x86-64, executable or position-independent
};

struct LauncherArtefact {
  std::string_view versionDocument;  // on the downloads endpoint: "launcher.json"
  std::string_view executable;       // on the downloads endpoint; its checksum is this + ".sha256"
  std::string_view assetSuffix;      // a release asset of this platform ends so (lower case)
  bool anyAssetFallback;             // with no such asset, the first asset will do
  std::string_view displayName;      // the file the player would move
  std::string_view platformName;     // in refusals: "not a Windows executable"
  ExecutableFormat format;
};

inline constexpr LauncherArtefact kWindowsArtefact{
    .versionDocument = "launcher.json",
    .executable = "KorvalLauncher.exe",
    .assetSuffix = ".exe",
    .anyAssetFallback = true,
    .displayName = "KorvalLauncher.exe",
    .platformName = "Windows",
    .format = ExecutableFormat::WindowsPE,
};

// The Linux build has a version document of its own, since the shared one names the Windows
// executable; no fallback to other assets, which would be the Windows build or sources.
inline constexpr LauncherArtefact kLinuxArtefact{
    .versionDocument = "launcher-linux-x86_64.json",
    .executable = "korval-launcher-linux-x86_64",
    .assetSuffix = "-linux-x86_64",
    .anyAssetFallback = false,
    .displayName = "korval-launcher",
    .platformName = "Linux x86-64",
    .format = ExecutableFormat::ElfX86_64,
};

#if defined(_WIN32)
inline constexpr const LauncherArtefact& kLauncherArtefact = kWindowsArtefact;
#else
inline constexpr const LauncherArtefact& kLauncherArtefact = kLinuxArtefact;
#endif

}  // namespace korval
