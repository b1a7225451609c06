#pragma once
// Multipart uploads written down in the metadata database while they run,
// and the clean-up that aborts the ones a dead process left behind. An
// unfinished upload's parts are stored, and billed, until it is aborted,
// and no listing of objects shows them; only uploads with a record are
// ever aborted, so other clients' uploads in the same bucket are safe.

#include <cstddef>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "objects/namespace.h"
#include "profiles/profile.h"
#include "storage/client.h"

namespace orvo::objects {

// The handle's client, writing down each multipart upload it starts under
// the handle's namespace key (with the bucket, the key, the upload id and
// this process) before the first part, and removing the record once the
// upload is completed or aborted. A record that cannot be written is
// logged; the upload goes on. Without a database, the client unchanged.
storage::StorageClient recording_uploads(const Namespace& ns);

struct UploadCleanup {
  std::size_t aborted = 0;
  std::size_t failed = 0;  // still recorded, tried again next time
};

// Aborts every recorded upload of the handle's namespace key whose process
// is gone, and removes its record. A failed abort keeps its record and is
// logged; uploads of running processes, this one included, are left alone.
boost::asio::awaitable<UploadCleanup> abort_abandoned_uploads(Namespace ns);

// The same at a program's start, over the saved connections: each
// connection that has such records is reached with a client of its own.
// Records of connections not among `profiles` stay.
boost::asio::awaitable<UploadCleanup> abort_abandoned_uploads(db::Database db,
                                                              std::vector<profiles::Profile> profiles);

}  // namespace orvo::objects
