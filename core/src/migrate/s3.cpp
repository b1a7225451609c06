/*
 * Decides whether objects can be copied inside one S3-compatible service, and builds what such a
 * copy sends. server_side_copier compares two profiles and, when they agree, returns a CopyClient
 * with two storage clients that differ only in bucket and root. server_side_copy then hands one
 * object at a time to the target's client, under the limits the CopyClient carries. The URL
 * helpers read the same CopyClient and rely on the form endpoint_url gives base_url.
 */
#include "migrate/s3.h"

#include <fmt/format.h>

#include "storage/uri.h"
#include "text/text.h"

namespace orvo::migrate::s3 {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim_white_space(s)); }

// White space goes first, then the outer slashes: " /a/b/ " gives "a/b", and "/" gives an empty
// root, which the copier treats as no root.
std::string root_of(std::string_view root) {
  std::string_view r = text::trim_white_space(root);
  while (!r.empty() && r.front() == '/') r.remove_prefix(1);
  while (!r.empty() && r.back() == '/') r.remove_suffix(1);
  return std::string(r);
}

}  // namespace

std::string endpoint_url(const profiles::Profile& profile) {
  std::string_view e = text::trim_white_space(profile.endpoint);
  while (!e.empty() && e.back() == '/') e.remove_suffix(1);
  if (e.empty()) {
    const std::string region = trimmed(profile.region);
    if (region.empty() || region == "us-east-1") return "https://s3.amazonaws.com";
    return "https://s3." + region + ".amazonaws.com";
  }
  if (e.starts_with("http://") || e.starts_with("https://")) return std::string(e);
  return "https://" + std::string(e);
}

std::optional<CopyClient> server_side_copier(const profiles::Profile& source, const profiles::Profile& target) {
  const std::string id = trimmed(source.access_key_id);
  const std::string secret = trimmed(source.secret_access_key);
  // Two profiles without keys would compare as equal below, so blank keys are ruled out first.
  if (id.empty() || secret.empty()) return std::nullopt;
  if (trimmed(target.access_key_id) != id || trimmed(target.secret_access_key) != secret) return std::nullopt;
  if (endpoint_key(source) != endpoint_key(target)) return std::nullopt;
  const std::string region = trimmed(source.region);
  if (trimmed(target.region) != region) return std::nullopt;
  const std::string source_bucket = trimmed(source.bucket);
  const std::string target_bucket = trimmed(target.bucket);
  if (source_bucket.empty() || target_bucket.empty()) return std::nullopt;
  // One flag in CopyClient decides the address form for both buckets, so the two sides cannot
  // differ in it.
  if (source.virtual_host_style != target.virtual_host_style) return std::nullopt;

  const std::string base = endpoint_url(source);
  // An empty region gets here only when both sides are empty, and signing still needs a name.
  const std::string signing_region = region.empty() ? "us-east-1" : region;
  // Both clients take keys, endpoint and style from the source; the checks above make that right
  // for the target too.
  auto client_of = [&](const std::string& bucket, const std::string& root) {
    storage::ClientConfig c;
    c.bucket = bucket;
    c.region = signing_region;
    c.endpoint = base;
    if (!root.empty()) c.root = root;
    c.access_key_id = id;
    c.secret_access_key = secret;
    c.virtual_host_style = source.virtual_host_style;
    return storage::StorageClient::create(std::move(c));
  };
  auto src = client_of(source_bucket, root_of(source.root));
  auto dst = client_of(target_bucket, root_of(target.root));
  // Only an endpoint with no host fails here; streaming could not reach it
  // either.
  if (!src || !dst) return std::nullopt;
  // The values follow the field order of CopyClient; swapping two strings here would still
  // compile.
  return CopyClient{base,
                    source_bucket,
                    target_bucket,
                    root_of(source.root),
                    root_of(target.root),
                    signing_region,
                    source.virtual_host_style,
                    CopyLimits{},
                    *src,
                    *dst};
}

std::string object_url(const CopyClient& client, std::string_view bucket, std::string_view key,
                       std::string_view query) {
  const std::string path = encode_key_path(key);
  if (!client.virtual_host_style) return fmt::format("{}/{}/{}{}", client.base_url, bucket, path, query);
  const bool plain = client.base_url.starts_with("http://");
  const std::string_view host = std::string_view(client.base_url).substr(plain ? 7 : 8);
  return fmt::format("{}://{}.{}/{}{}", plain ? "http" : "https", bucket, host, path, query);
}

std::string encode_key_path(std::string_view key) { return storage::uri_encode(key, true); }

std::string uri_encode(std::string_view text) { return storage::uri_encode(text, false); }

// Appends to `out` without clearing it. User metadata keys are expected without the "x-amz-meta-"
// prefix.
void metadata_headers(const CopyMetadata& metadata, HeaderList& out) {
  if (metadata.content_type) out.emplace_back("content-type", *metadata.content_type);
  if (metadata.cache_control) out.emplace_back("cache-control", *metadata.cache_control);
  if (metadata.content_disposition) out.emplace_back("content-disposition", *metadata.content_disposition);
  if (metadata.content_encoding) out.emplace_back("content-encoding", *metadata.content_encoding);
  for (const auto& [key, value] : metadata.user_metadata) out.emplace_back("x-amz-meta-" + key, value);
}

// The parameters are taken by value so that they live in the coroutine frame across the wait.
storage::Async<std::optional<std::string>> server_side_copy(CopyClient client, std::string source_key,
                                                            std::string target_key, CopyMetadata metadata,
                                                            std::uint64_t size, bool create_only) {
  storage::CopyOptions o;
  o.size = size;
  o.if_none_match = create_only;
  // The ETag is wrapped in quotes here, so abc is sent as "abc". With no ETag the option keeps its
  // default.
  if (metadata.etag) o.source_etag = "\"" + *metadata.etag + "\"";
  HeaderList headers;
  metadata_headers(metadata, headers);
  o.metadata = std::move(headers);
  o.threshold = client.limits.single_copy_max;
  o.part_size = client.limits.part_size;
  o.timeout = client.limits.request_timeout;
  co_return co_await client.target.copy_from_etag(client.source, std::move(source_key), std::move(target_key),
                                             std::move(o));
}

}  // namespace orvo::migrate::s3
