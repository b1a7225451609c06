#pragma once
// What a copy carries over from its source object, read with one stat just
// before the copy: the content headers and user metadata the target can
// take, the source's time as the user-metadata entry "mtime", and the ETag
// and size that pin the copy to the version seen.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "storage/client.h"

namespace orvo::migrate {

struct CopyMetadata {
  std::optional<std::string> etag;     // without one pair of surrounding quotes
  std::optional<std::int64_t> modified;  // Unix seconds
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_encoding;
  // Sorted by key, then value; "mtime" is the source's time.
  std::vector<std::pair<std::string, std::string>> user_metadata;
  // The stat's content length: the copy takes this many bytes of the
  // version whose ETag it names.
  std::uint64_t size = 0;
};

// The metadata a stat's answer gives, under what the target's writes can
// carry; `fallback_modified` stands in for a stat without a time.
CopyMetadata copy_metadata_of(const storage::ObjectHead& head, const storage::Capabilities& caps,
                              std::optional<std::int64_t> fallback_modified);

// One stat of `key` with `source`, shaped by the source's capabilities.
// The stat's error comes back unchanged.
storage::Async<CopyMetadata> read_copy_metadata(std::optional<std::int64_t> fallback_modified,
                                                storage::StorageClient source, std::string key);

}  // namespace orvo::migrate
