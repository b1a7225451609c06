/*
 * Computes a CRC-32C or SHA-256 over bytes fed in pieces, and tests ETags for a bare MD5. The
 * alternative held in state_ is the only record of the kind: the constructor sets it, and update
 * and checksum_finish_base64 branch on it. Finishing takes the SHA-256 context away, so a later
 * update or second finish throws, while a CRC is only read.
 */
#include "migrate/checksum.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "storage/objects.h"

namespace orvo::migrate {

void RunningChecksum::EvpFree::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

RunningChecksum::RunningChecksum(ChecksumKind kind) {
  if (kind == ChecksumKind::crc32c) return;  // the variant starts as a fresh CRC
  // Owned from the start, so a throw below still frees the context.
  Sha256 ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // Only allocation can fail here: SHA-256 is in every OpenSSL build.
  if (EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  state_ = std::move(ctx);
}

ChecksumKind RunningChecksum::kind() const {
  return std::holds_alternative<checksum::Crc32c>(state_) ? ChecksumKind::crc32c : ChecksumKind::sha256;
}

void RunningChecksum::update(std::span<const std::byte> bytes) {
  if (auto* crc = std::get_if<checksum::Crc32c>(&state_)) {
    crc->update(bytes.data(), bytes.size());
    return;
  }
  auto& ctx = std::get<Sha256>(state_);
  if (!ctx) throw std::logic_error("RunningChecksum used after finish");
  if (!bytes.empty()) EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
}

std::string checksum_finish_base64(RunningChecksum&& state) {
  if (auto* crc = std::get_if<checksum::Crc32c>(&state.state_))
    return "crc32c:" + checksum::crc32c_base64(crc->value());
  // Leaves a null pointer in the variant, which the checks for use after finish look for; kind()
  // still answers sha256.
  auto ctx = std::move(std::get<RunningChecksum::Sha256>(state.state_));
  if (!ctx) throw std::logic_error("RunningChecksum used after finish");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "sha256:";
  out.reserve(out.size() + 2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: the byte 0xA5 becomes "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool is_plain_md5_etag(std::string_view quoted) {
  const std::string etag = storage::strip_etag_quotes(quoted);
  // A multipart ETag, such as 32 digits and "-5", is too long and fails here.
  if (etag.size() != 32) return false;
  for (char c : etag) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace orvo::migrate
