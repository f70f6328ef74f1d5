// Windows side of protectFile. Not built on Linux; the Windows port fills it:
// replace the file's DACL by one entry granting GENERIC_ALL to the process token's user
// (GetTokenInformation(TokenUser), SetEntriesInAclW) and mark it protected
// (SetNamedSecurityInfoW with PROTECTED_DACL_SECURITY_INFORMATION) so nothing is inherited.
// Errors: "cannot determine the current user: %w", "cannot build an access list: %w",
// "cannot restrict access to %s: %w".
#include "base/protect_file.h"

#error "the Windows port of protectFile is not written yet"
