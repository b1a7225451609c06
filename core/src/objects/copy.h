#pragma once
// The one routine by which this layer duplicates an object: a copy inside
// the storage service when allowed, else a stream through this process
// pinned to the version it stat-ed.

#include <cstdint>
#include <optional>
#include <string>

#include "storage/client.h"

namespace orvo::objects {

// Copies `from` on `source` to `to` on `dest`, replacing whatever is there.
// With `server_side` and a source that copies natively, one server-side copy
// (multipart above the client's threshold; `size`, when known, saves asking
// for it); otherwise streamed in 4 MiB ranges. A source that changes or
// shrinks during a streamed copy fails with Conflict (changed) and no
// destination object is completed.
storage::Async<void> copy_object(std::string from, std::string to, storage::StorageClient source,
                                 storage::StorageClient dest, bool server_side,
                                 std::optional<std::uint64_t> size = std::nullopt);

}  // namespace orvo::objects
