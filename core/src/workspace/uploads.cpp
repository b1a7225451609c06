/*
 * Visits the mounts one after another, each clean-up ending before the next begins, and adds up
 * their counts.
 */
#include "workspace/uploads.h"

#include <set>
#include <string>

namespace orvo::workspace {

boost::asio::awaitable<objects::UploadCleanup> abort_abandoned_uploads(WorkspaceFs fs) {
  objects::UploadCleanup out;
  if (!fs.db) co_return out;
  std::set<std::string> done;
  for (const ResolvedMount& mount : fs.mounts) {
    auto client = open_mount_operators(fs, mount);
    if (!client) continue;
    objects::Namespace ns = namespace_of(fs, ResolvedPath{&mount, std::move(*client), {}});
    // Recorded only once a client was built, so if an earlier mount's client failed, a later mount
    // on the same storage still gets its turn.
    if (!done.insert(ns.identity).second) continue;
    auto run = objects::abort_abandoned_uploads(std::move(ns));
    const objects::UploadCleanup one = co_await std::move(run);
    out.aborted += one.aborted;
    out.failed += one.failed;
  }
  co_return out;
}

}  // namespace orvo::workspace
