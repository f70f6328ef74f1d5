// Windows: the password is sealed with the per-user data protection API (DPAPI, current-user
// scope, no prompt); the sealed form is the base64 text of DPAPI's blob.
#include "config/secret_store.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <optional>
#include <string_view>

#include "base/base64.h"
#include "base/win32_windows.h"

namespace korval {

namespace {

// Every DPAPI blob begins with its version (1, as a 32-bit number) and the provider's GUID
// df9d8cd0-1501-11d1-8c7a-00c04fc297eb, as stored in little-endian order. Wine's own DPAPI
// writes the 16 bytes "Wine Crypt32 ok\0" in the GUID's place; its blobs are accepted too, so
// that the launcher under Wine reads back what it saved.
constexpr std::string_view kBlobVersion("\x01\x00\x00\x00", 4);
constexpr std::string_view kProviders[] = {
    std::string_view("\xd0\x8c\x9d\xdf\x01\x15\xd1\x11\x8c\x7a\x00\xc0\x4f\xc2\x97\xeb", 16),
    std::string_view("Wine Crypt32 ok\0", 16),
};

bool hasBlobHeader(std::string_view bytes) {
  if (bytes.size() <= kBlobVersion.size() + 16 || !bytes.starts_with(kBlobVersion)) return false;
  std::string_view provider = bytes.substr(kBlobVersion.size(), 16);
  for (auto known : kProviders)
    if (provider == known) return true;
  return false;
}

struct LocalFreeDeleter {
  void operator()(BYTE* p) const { ::LocalFree(p); }
};

std::string taken(DATA_BLOB& blob) {
  std::unique_ptr<BYTE, LocalFreeDeleter> held(blob.pbData);
  return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
}

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::optional<std::string> sealedBlob(std::string_view stored) {
  auto bytes = base64Decode(stored);
  if (!bytes || !hasBlobHeader(*bytes)) return std::nullopt;
  return *bytes;
}

}  // namespace

bool looksProtected(std::string_view stored) { return sealedBlob(stored).has_value(); }

Result<std::string> protectSecret(std::string_view plain) {
  DATA_BLOB in = blobOf(plain), out{};
  if (!::CryptProtectData(&in, L"Korval launcher", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(win32::lastError("cannot protect the password"));
  return base64Encode(taken(out));
}

Result<std::string> unprotectSecret(std::string_view sealed) {
  auto bytes = sealedBlob(sealed);
  if (!bytes) return fail("the saved password is not in the sealed form");
  DATA_BLOB in = blobOf(*bytes), out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return fail(win32::lastError("cannot unprotect the saved password"));
  return taken(out);
}

}  // namespace korval
