// The operating system's cryptographic random source (through OpenSSL).
#pragma once

#include <string>

#include "base/error.h"

namespace korval {

Result<std::string> secureRandomBytes(size_t n);

}  // namespace korval
