/*
 * Builds what a copy carries over from one stat of the source object: read_copy_metadata makes the
 * request, and copy_metadata_of filters the answer without any I/O.
 */
#include "migrate/metadata.h"

#include <algorithm>

#include "storage/objects.h"

namespace orvo::migrate {

CopyMetadata copy_metadata_of(const storage::ObjectHead& head, const storage::Capabilities& caps,
                              std::optional<std::int64_t> fallback_modified) {
  CopyMetadata m;
  m.size = head.size;
  m.modified = head.modified ? head.modified : fallback_modified;
  if (caps.write_user_metadata) {
    for (const auto& [key, value] : head.user_metadata) {
      // The object's own "mtime" entry is left out so that the key appears once, with the time
      // chosen above: a stored "5" and a modified time of 1700 give "1700". With no time known, no
      // "mtime" is carried.
      if (key != "mtime") m.user_metadata.emplace_back(key, value);
    }
    if (m.modified) m.user_metadata.emplace_back("mtime", std::to_string(*m.modified));
    // "mtime" was appended last, so the order is only right after this sort.
    std::sort(m.user_metadata.begin(), m.user_metadata.end());
  }
  auto keep = [](bool can, const std::optional<std::string>& v) { return can ? v : std::nullopt; };
  m.content_type = keep(caps.write_content_type, head.content_type);
  m.content_disposition = keep(caps.write_content_disposition, head.content_disposition);
  m.content_encoding = keep(caps.write_content_encoding, head.content_encoding);
  m.cache_control = keep(caps.write_cache_control, head.cache_control);
  if (head.etag) m.etag = storage::strip_etag_quotes(*head.etag);
  return m;
}

storage::Async<CopyMetadata> read_copy_metadata(std::optional<std::int64_t> fallback_modified,
                                                storage::StorageClient source, std::string key) {
  auto head = co_await source.head(std::move(key));
  if (!head) co_return std::unexpected(head.error());
  co_return copy_metadata_of(*head, source.capabilities(), fallback_modified);
}

}  // namespace orvo::migrate
