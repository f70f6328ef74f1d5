// Windows side of the password protection. Not built on Linux; the Windows port fills it with
// the per-user data protection API: protectSecret = CryptProtectData (current-user scope, no
// UI) and base64 of the blob; unprotectSecret = base64 decode and CryptUnprotectData;
// looksProtected = the blob decodes and begins with DPAPI's header (version 1 and the provider
// GUID df9d8cd0-1501-11d1-8c7a-00c04fc297eb).
#include "config/secret_store.h"

#error "the Windows port of the secret store is not written yet"
