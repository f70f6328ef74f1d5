// Windows: the password is sealed with the per-user data protection API (DPAPI, current-user
// scope, no prompt); the sealed form is the base64 text of DPAPI's blob.
#include "config/secret_store.h"

#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <optional>

#include "base/base64.h"
#include "base/win32_windows.h"

namespace korval {

namespace {

// Every DPAPI blob begins with its version (1, as a 32-bit number) and the provider's GUID
// df9d8cd0-1501-11d1-8c7a-00c04fc297eb, as stored in little-endian order.
constexpr unsigned char kBlobHeader[] = {0x01, 0x00, 0x00, 0x00, 0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15,
                                         0xd1, 0x11, 0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};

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
  if (!bytes || bytes->size() <= sizeof kBlobHeader ||
      bytes->compare(0, sizeof kBlobHeader, reinterpret_cast<const char*>(kBlobHeader),
                     sizeof kBlobHeader) != 0)
    return std::nullopt;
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
