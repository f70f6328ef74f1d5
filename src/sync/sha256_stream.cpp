#include "sync/sha256_stream.h"

#include <openssl/evp.h>

#include "base/text.h"

namespace korval {

// The library's context under a name of ours, so the header needs none of its declarations.
struct Sha256Stream::Context {
  EVP_MD_CTX* md;
};

void Sha256Stream::Free::operator()(Context* ctx) const {
  EVP_MD_CTX_free(ctx->md);
  delete ctx;
}

Result<Sha256Stream> Sha256Stream::start() {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (!md || EVP_DigestInit_ex(md, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(md);
    return fail("cannot start SHA-256");
  }
  return Sha256Stream(std::unique_ptr<Context, Free>(new Context{md}));
}

void Sha256Stream::update(const char* data, size_t len) {
  EVP_DigestUpdate(ctx_->md, data, len);
  bytes_ += int64_t(len);
}

std::string Sha256Stream::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  return hexLower(digest, len);
}

}  // namespace korval
