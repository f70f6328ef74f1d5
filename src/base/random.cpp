/*
 * Returns n random bytes from OpenSSL as a string, or its error text when the generator fails;
 * zero bytes succeed without asking it.
 */
#include "base/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

namespace korval {

Result<std::string> secureRandomBytes(size_t n) {
  std::string out(n, '\0');
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return fail(std::string("random source failed: ") + buf);
  }
  return out;
}

}  // namespace korval
