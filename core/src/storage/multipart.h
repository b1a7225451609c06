#pragma once
// Multipart uploads, used by streamed writes and by copies of large objects.

#include <string>
#include <vector>

#include "storage/request.h"

namespace orvo::storage {

struct PartDone {
  int number = 0;
  std::string etag;
  std::string crc32c;
};

Async<std::string> create_upload(std::shared_ptr<ClientShared> sh, std::string key, WriteOptions opts);
Async<void> abort_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id);
// Completes the upload; an earlier attempt whose answer was lost may have
// completed it already, which counts as done. `if_match` and
// `if_none_match` are the write's conditions, carried by the completion
// (the object appears only then).
Async<void> complete_upload(std::shared_ptr<ClientShared> sh, std::string key, std::string upload_id,
                            std::vector<PartDone> parts, std::optional<std::string> if_match = std::nullopt,
                            bool if_none_match = false);

}  // namespace orvo::storage
