#pragma once
// Server-side copies between two profiles of one S3-compatible service
// reached with one key pair: whether such a copy can be made, the request
// texts it is made of, and the copy itself, sent by the storage client.
// `endpoint_key` lives with the other key rules (migrate/keys.h).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "migrate/keys.h"
#include "migrate/metadata.h"
#include "profiles/profile.h"
#include "storage/client.h"
#include "storage/multipart.h"

namespace orvo::migrate::s3 {

using HeaderList = storage::http::Headers;

// The completion body and the answers of a multipart copy are read as the
// storage client's checked copies read them: one implementation.
using storage::complete_multipart_xml;
using storage::CopyPart;
using storage::xml_element_text;

// Sizes and time limits of a copy; tests make them small.
struct CopyLimits {
  std::uint64_t single_copy_max = 5ull << 30;  // inclusive
  std::uint64_t part_size = 64ull << 20;       // grown for very large objects
  std::chrono::milliseconds request_timeout = std::chrono::seconds(120);
};

// Never changed once built; shared by every copy of a run.
struct CopyClient {
  std::string base_url;  // scheme included, no trailing "/"
  std::string source_bucket;
  std::string target_bucket;
  std::string source_root;  // trimmed, no leading or trailing "/"
  std::string target_root;
  std::string signing_region;
  bool virtual_host_style = false;
  CopyLimits limits;
  // Both sign with the source profile's key pair and nothing else.
  storage::StorageClient source;
  storage::StorageClient target;
};

// A client when both profiles name the same endpoint, region, key pair and
// addressing style, with two buckets; none otherwise (objects are then
// streamed). An empty region and "us-east-1" differ here.
std::optional<CopyClient> server_side_copier(const profiles::Profile& source, const profiles::Profile& target);

std::string endpoint_url(const profiles::Profile& profile);
// `query` is empty or begins with "?".
std::string object_url(const CopyClient& client, std::string_view bucket, std::string_view key,
                       std::string_view query);
// The key as a URL path: each piece between "/" encoded, every "/" kept.
std::string encode_key_path(std::string_view key);
// Every byte but A-Z a-z 0-9 - . _ ~ as %XX.
std::string uri_encode(std::string_view text);

// Content headers, then "x-amz-meta-" ones, each only when present.
void metadata_headers(const CopyMetadata& metadata, HeaderList& out);

// Copies one object inside the service: `source_key` below the source root
// to `target_key` below the target root, with `metadata` replacing the
// target's, `size` bytes of the version whose ETag `metadata` names.
// Answers the new object's ETag as the service's answer names it (none when
// it names none). `create_only` sends If-None-Match: *.
storage::Async<std::optional<std::string>> server_side_copy(CopyClient client, std::string source_key, std::string target_key,
                                      CopyMetadata metadata, std::uint64_t size, bool create_only = false);

}  // namespace orvo::migrate::s3
