// The Windows sides of the file helpers, on real files: the owner-only access list read back,
// links and junctions planted in a client folder refused, a file that another process holds
// reported as in use with Windows' error 32, and a replace-by-rename while a reader holds the
// file.
#include <windows.h>
#include <aclapi.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include "base/beneath.h"
#include "base/fs.h"
#include "base/open_files.h"
#include "base/process.h"
#include "base/protect_file.h"
#include "base/win32_windows.h"
#include "support/eventually.h"
#include "support/links.h"
#include "support/scratch_dir.h"

namespace korval {
namespace {

using testkit::readText;
using testkit::ScratchDir;
using testkit::writeText;

// Wine 8 keeps no access lists on the files of a Unix file system, shows a Unix symbolic link
// as the file it points to (no reparse point), and has no rename with POSIX semantics: the
// tests of those Windows behaviours run on Windows only.
using testkit::underWine;

// Returns the SID as a copy of its bytes, because the pointer Windows supplies leads into the
// local buffer and would dangle after the return.
std::vector<unsigned char> currentUserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Asked twice: the first call has no buffer and only reports the size needed, the second fills a
  // buffer of that size.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
  ::CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  return std::vector<unsigned char>(static_cast<unsigned char*>(sid),
                                    static_cast<unsigned char*>(sid) + ::GetLengthSid(sid));
}

TEST(ProtectFileWindows, LeavesOneEntryForTheCurrentUserAndNothingInherited) {
  if (underWine()) GTEST_SKIP() << "Wine keeps no access lists here";
  ScratchDir dir;
  writeText(dir / "launcher.json", "{}");
  ASSERT_TRUE(protectFile(dir / "launcher.json"));

  // dacl, and later ace, point into the descriptor sd. Only sd is freed, and only after the last
  // use of both.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring name = (dir / "launcher.json").wstring();
  ASSERT_EQ(::GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &sd),
            DWORD(ERROR_SUCCESS));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  // The protected flag is what keeps entries of the parent folder from being inherited.
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  // A null list would mean access for everyone, not for no one, so it is ruled out before the
  // entries are counted.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  auto user = currentUserSid();
  // SidStart is the first part of a SID stored inside the entry itself, so its address serves as
  // the SID to compare.
  EXPECT_TRUE(::EqualSid(&ace->SidStart, user.data()));
  ::LocalFree(sd);
  EXPECT_EQ(readText(dir / "launcher.json"), "{}");
}

// A junction (a mount-point reparse point) at link pointing to target.
bool makeJunction(const fs::path& link, const fs::path& target) {
  // A junction is a directory with reparse data attached, so the empty directory has to exist
  // first; the call fails if the name is taken.
  if (!::CreateDirectoryW(link.c_str(), nullptr)) return false;
  // Backup semantics are needed to open a directory at all, and the reparse flag opens the
  // directory itself instead of following it.
  HANDLE h = ::CreateFileW(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  std::wstring print = fs::absolute(target).wstring();
  // Room for a tag, two words, four words of offsets and lengths, then both names with a
  // terminator each. For the target C:\t the names have 8 and 4 characters, so the buffer takes 16
  // + 14 * 2 = 44 bytes.
  std::vector<char> buf(sizeof(DWORD) + 2 * sizeof(WORD) + 4 * sizeof(WORD) +
                        (substitute.size() + print.size() + 2) * sizeof(wchar_t));
  auto* words = reinterpret_cast<WORD*>(buf.data() + sizeof(DWORD));
  *reinterpret_cast<DWORD*>(buf.data()) = IO_REPARSE_TAG_MOUNT_POINT;
  // The length leaves out the 8 bytes of tag, length and reserved word: 36 in the example of 44.
  // Offsets and lengths below are in bytes, not characters: 16 for the substitute name, then 18 as
  // the start of the print name.
  words[0] = WORD(buf.size() - 8);  // ReparseDataLength
  words[1] = 0;
  words[2] = 0;                                              // SubstituteNameOffset
  words[3] = WORD(substitute.size() * sizeof(wchar_t));      // SubstituteNameLength
  words[4] = WORD((substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  words[5] = WORD(print.size() * sizeof(wchar_t));           // PrintNameLength
  auto* path = reinterpret_cast<wchar_t*>(&words[6]);
  // The vector starts zeroed, so the gap after each name already is its terminator.
  std::copy(substitute.begin(), substitute.end(), path);
  std::copy(print.begin(), print.end(), path + substitute.size() + 1);
  DWORD got = 0;
  bool ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0,
                              &got, nullptr);
  ::CloseHandle(h);
  return ok;
}

TEST(BeneathWindows, RefusesJunctionsAndSymbolicLinksInTheClientFolder) {
  if (underWine()) GTEST_SKIP() << "Wine shows no reparse points";
  ScratchDir dir;
  fs::path client = dir / "client";
  fs::path outside = dir / "outside";
  writeText(outside / "Wow.exe", "the player's own");
  fs::create_directories(client);

  struct Planted {
    const char* what;
    bool made;
  };
  Planted junction{"junction", makeJunction(client / "Data", outside)};
  // Making symbolic links normally needs a privilege; this flag lets Windows in developer mode do
  // without it. The result is recorded and not asserted, so each kind of link is tested only where
  // it could be made.
  Planted symlink{"symbolic link",
                  ::CreateSymbolicLinkW((client / "Wow.exe").c_str(), (outside / "Wow.exe").c_str(),
                                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0};
  if (!junction.made && !symlink.made) GTEST_SKIP() << "this system lets no link be made here";

  if (junction.made) {
    // Here the link is a folder on the way to the file; in the symbolic link case below it is the
    // last name itself.
    auto through = openBeneath(client, client / "Data" / "Wow.exe", OpenBeneath::Write);
    ASSERT_FALSE(through);
    EXPECT_NE(through.error().text().find("refusing the link"), std::string::npos)
        << through.error().text();
    EXPECT_FALSE(writeFileAtomicBeneath(client, client / "Data" / "Wow.exe", "patched"));
  }
  if (symlink.made) {
    auto at = openBeneath(client, client / "Wow.exe", OpenBeneath::Write);
    ASSERT_FALSE(at);
    EXPECT_NE(at.error().text().find("refusing the link"), std::string::npos) << at.error().text();
  }
  // Read by its own path, to show that neither attempt reached the file behind the links.
  EXPECT_EQ(readText(outside / "Wow.exe"), "the player's own");
}

TEST(BeneathWindows, ReplacesAFileWhileAReaderHoldsIt) {
  if (underWine()) GTEST_SKIP() << "Wine has no rename with POSIX semantics";
  ScratchDir dir;
  writeText(dir / "Config.wtf", "old");
  // The handle stays open across the write, so the rename has to replace a name that is still in
  // use.
  auto reader = openBeneath(dir.path(), dir / "Config.wtf", OpenBeneath::Read);
  ASSERT_TRUE(reader) << reader.error().text();
  auto written = writeFileAtomic(dir / "Config.wtf", "new");
  ASSERT_TRUE(written) << written.error().text();
  *reader = FileHandle();
  EXPECT_EQ(readText(dir / "Config.wtf"), "new");
}

TEST(OpenFilesWindows, AFileAnotherProcessHoldsIsInUseWithError32) {
  ScratchDir dir;
  fs::path standin = fs::path(KORVAL_BINARY_DIR) / "wow-standin.exe";
  // A copy in the scratch folder is run, so the file in use belongs to this test alone.
  fs::copy_file(standin, dir / "Wow.exe");
  EXPECT_EQ(filesInUse({dir / "Wow.exe"}), std::vector<bool>{false});

  auto pid = startProcess({(dir / "Wow.exe").string()}, {.workingDir = dir.path()});
  ASSERT_TRUE(pid) << pid.error().text();
  // The record file shows that the program is really running; before that, the check for use could
  // come too early.
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(dir / "standin-record.txt"); }));
  // Answers come in the order of the paths: the running program is in use, the record it wrote is
  // not.
  EXPECT_EQ(filesInUse({dir / "Wow.exe", dir / "standin-record.txt"}), (std::vector<bool>{true, false}));
  // Windows does not open the file of a running program for writing and reports a sharing
  // violation, error 32.
  HANDLE h = ::CreateFileW((dir / "Wow.exe").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  // Takes the code left by the failed open, so no other Windows call should be put between the
  // two.
  Error err = win32::lastError("cannot replace Wow.exe");
  EXPECT_NE(err.text().find("(Windows error 32)"), std::string::npos) << err.text();

  writeText(dir / "standin-stop", "");
  auto code = waitProcess(*pid);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0);
  // Asked again after the exit, to show that the answer follows the process and not the file.
  EXPECT_EQ(filesInUse({dir / "Wow.exe"}), std::vector<bool>{false});
}

// A client whose Wow.exe is no program: the refusal reads as a sentence, not as Windows' text
// with its "%1" for the file left in.
TEST(StartProcessWindows, AFileThatIsNoProgramIsRefusedInWords) {
  ScratchDir dir;
  // Plain text has no executable header, so Windows refuses to start it with error 193, whose
  // message holds the "%1".
  writeText(dir / "Wow.exe", "not a program");
  auto pid = startProcess({(dir / "Wow.exe").string()}, {.workingDir = dir.path()});
  ASSERT_FALSE(pid);
  const std::string text = pid.error().text();
  EXPECT_NE(text.find("(Windows error 193)"), std::string::npos) << text;
  // Searches the whole text, so it also counts on no '%' in any path the text may quote.
  EXPECT_EQ(text.find('%'), std::string::npos) << text;
}

}  // namespace
}  // namespace korval
