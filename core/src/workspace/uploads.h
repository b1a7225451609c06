#pragma once
// The tool server's start-up clean-up of the multipart uploads a killed run
// of either program left in the buckets of a workspace's mounts.

#include <boost/asio/awaitable.hpp>

#include "objects/uploads.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace {

// objects::abort_abandoned_uploads once for each storage the mounts reach,
// with the mount's own client; a mount whose client cannot be built is
// skipped. Nothing without a database.
boost::asio::awaitable<objects::UploadCleanup> abort_abandoned_uploads(WorkspaceFs fs);

}  // namespace orvo::workspace
