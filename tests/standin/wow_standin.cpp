// A stand-in for the game client's Wow.exe in the Windows tests: it records how it was started
// (its command line, its working folder, and the realmlist.wtf and Config.wtf it finds there)
// in standin-record.txt beside itself, then runs until a file named standin-stop appears there.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing)";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path ownFolder() {
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
  return fs::path(std::wstring(buf, n)).parent_path();
}

// The realm list of the first locale folder that has one.
fs::path realmlistIn(const fs::path& client) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(client / "Data", ec))
    if (fs::exists(entry.path() / "realmlist.wtf", ec)) return entry.path() / "realmlist.wtf";
  return client / "realmlist.wtf";
}

}  // namespace

int wmain() {
  fs::path here = ownFolder();
  fs::path cwd = fs::current_path();
  {
    std::ofstream out(here / "standin-record.txt.tmp", std::ios::binary | std::ios::trunc);
    out << "command line: " << fs::path(::GetCommandLineW()).string() << "\n"
        << "working folder: " << cwd.string() << "\n"
        << "realmlist.wtf:\n" << fileText(realmlistIn(cwd)) << "\n"
        << "Config.wtf:\n" << fileText(cwd / "WTF" / "Config.wtf") << "\n";
  }
  fs::rename(here / "standin-record.txt.tmp", here / "standin-record.txt");
  while (!fs::exists(here / "standin-stop")) ::Sleep(50);
  return 0;
}
