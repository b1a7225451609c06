#pragma once
// Multipart uploads, used by streamed writes and by copies of large objects.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/request.h"

namespace orvo::storage {

struct PartDone {
  int number = 0;
  std::string etag;
  std::string crc32c;
};

Async<std::string> create_upload(std::shared_ptr<ClientShared> sh, std::string key, WriteOptions opts);
Async<PartDone> upload_part(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id, int number,
                            http::Body body);
Async<void> abort_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id);
// Completes the upload; an earlier attempt whose answer was lost may have
// completed it already, which counts as done. `if_match` and
// `if_none_match` are the write's conditions, carried by the completion
// (the object appears only then).
Async<void> complete_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id,
                            std::vector<PartDone> parts, std::optional<std::string> if_match = std::nullopt,
                            bool if_none_match = false);

// The completion body of every multipart upload and copy, and the reading
// of one element of a checked copy's answer (copy_from).
struct CopyPart {
  std::uint32_t part_number = 0;  // from 1
  std::string etag;               // as the service sent it
  std::string crc32c;             // the part's checksum, when the upload sends them
};
// Each part's ETag as it came when it begins with a double quote, else
// between two, then its checksum when it has one; no declaration,
// namespace, white space or escaping.
std::string complete_multipart_xml(const std::vector<CopyPart>& parts);
// The text of the first <name>…</name>, with &quot; and &amp; decoded;
// "missing {name}" or "unclosed {name}". An element with attributes or a
// namespace prefix is not found.
Result<std::string> xml_element_text(std::string_view body, std::string_view name);

}  // namespace orvo::storage
