#include "sync/plan.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>
#include <system_error>

#include "base/text.h"
#include "sync/partfile.h"

namespace korval {

void Plan::note(const std::string& path, std::string reason) { why[path] = std::move(reason); }

std::string Plan::reason(const std::string& path) const {
  auto it = why.find(path);
  return it == why.end() ? "differs from the realm" : it->second;
}

std::string sizeDiffNote(int64_t here, int64_t published) {
  std::string h = humanBytes(here), p = humanBytes(published);
  if (h == p) return fmt::format("wrong size — {} bytes here, {} published", here, published);
  return fmt::format("wrong size — {} here, {} published", h, p);
}

Result<std::string> hashFile(const std::filesystem::path& path) {
  constexpr size_t kBuffer = 1 << 20;
  auto file = PartFile::openRead(path);
  if (!file) return failWrap("cannot read " + path.string(), file.error());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail("cannot start SHA-256");
  auto buffer = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    auto n = file->read(buffer.get(), kBuffer);
    if (!n) return failWrap("cannot read " + path.string(), n.error());
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  return hexLower(digest, len);
}

Result<Plan> buildPlan(const SyncTarget& target, const Manifest& m, bool deep, const KeepFilter& keep,
                       const std::atomic<bool>* cancel, const PlanProgress& progress) {
  Plan plan;
  const size_t n = m.files.size();
  bool tooLarge = false;
  auto add = [&](std::vector<ManifestFile>& list, const ManifestFile& f, std::string why) {
    list.push_back(f);
    plan.note(f.path, std::move(why));
    tooLarge = tooLarge || __builtin_add_overflow(plan.totalSize, f.size, &plan.totalSize);
  };
  for (size_t i = 0; i < n; ++i) {
    const ManifestFile& f = m.files[i];
    if (cancel && cancel->load()) return fail(Error::cancelled());
    if (keep && !keep(f)) continue;
    if (progress) progress(i, n);

    auto path = target.pathOf(f.path);
    if (!path) return fail(path.error());

    std::error_code ec;
    auto onDisk = std::filesystem::file_size(*path, ec);
    if (ec) {
      // Optional content the player deleted after it was delivered stays deleted; filtered
      // legs (add-ons, packs, selected files) ask for their files explicitly.
      if (!keep && f.optional && target.delivered.contains && target.delivered.contains(f.path))
        continue;
      add(plan.missing, f, "not on disk");
      continue;
    }
    int64_t here = int64_t(onDisk);
    if (here != f.size) {
      add(plan.outdated, f, sizeDiffNote(here, f.size));
      continue;
    }
    if (f.sha256.empty() || !(deep || f.size < kQuickHashLimit)) continue;
    auto digest = hashFile(*path);
    if (!digest) return fail(digest.error());
    if (!equalFold(*digest, trimSpace(f.sha256)))
      add(plan.outdated, f, "contents do not match the published checksum");
  }
  // decodeManifest refuses sizes that do not add up; this guards manifests put together in
  // memory (a substituted renderer entry).
  if (tooLarge)
    return fail(fmt::format(
        "the planned files add up to more than {} bytes: the published sizes cannot be right", INT64_MAX));
  if (progress) progress(n, n);
  return plan;
}

}  // namespace korval
