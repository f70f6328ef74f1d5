/*
 * Builds manifest entries, decodes manifest fixtures and hashes bytes for the content tests.
 */
#include "content/content_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "base/text.h"

namespace korval::testkit {

ManifestFile fileEntry(std::string path, int64_t size, bool optional) {
  ManifestFile f;
  f.path = std::move(path);
  f.size = size;
  f.sha256 = std::string(64, 'a');
  f.optional = optional;
  return f;
}

Manifest fixtureManifest(std::string_view name) {
  auto m = decodeManifest(fixtureText("content/" + std::string(name)));
  // EXPECT_TRUE records the failure without stopping the caller, which then goes on with the empty
  // manifest returned below.
  EXPECT_TRUE(m) << name << ": " << m.error().text();
  return m ? *m : Manifest{};
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  return hexLower(digest, len);
}

}  // namespace korval::testkit
