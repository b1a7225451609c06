#pragma once
// Content checksums of a migration job's objects, computed in the data
// stream, and the one ETag test that lets two services be compared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "checksum/crc32c.h"

struct evp_md_ctx_st;

namespace orvo::migrate {

// Fixed when a job is created; every checksum of the job is of this kind.
enum class ChecksumKind : std::uint8_t { crc32c = 0, sha256 = 1 };

// One checksum in progress, owned by the one task that reads or writes the
// object. Chunk boundaries never change the result.
class RunningChecksum {
 public:
  explicit RunningChecksum(ChecksumKind kind);

  ChecksumKind kind() const;
  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes) { update(std::as_bytes(std::span(bytes.data(), bytes.size()))); }

 private:
  struct EvpFree {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  using Sha256 = std::unique_ptr<evp_md_ctx_st, EvpFree>;

  friend std::string checksum_finish_base64(RunningChecksum&& state);
  std::variant<checksum::Crc32c, Sha256> state_;
};

// "crc32c:" and the Base64 of the value's four big-endian bytes (15
// characters), or "sha256:" and the 64 lower-case hex digits of the digest.
// Texts of the two kinds never compare equal.
std::string checksum_finish_base64(RunningChecksum&& state);

// True only for a bare MD5 digest (32 hex digits, at most one pair of
// quotes around it): multipart and weak ETags say nothing about the bytes
// of another service's copy.
bool is_plain_md5_etag(std::string_view etag);

}  // namespace orvo::migrate
