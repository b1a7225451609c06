#pragma once
// Background jobs of the agent file system (delete to trash, copy, move):
// the objects layer's jobs started for workspace paths, their errors in the
// workspace's terms.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "objects/job.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::jobs {

using objects::JobProgress;
using StartedJob = objects::Job<>;

// Most entries (objects and folder markers) one copy or move may carry.
inline constexpr std::size_t kMaxTransferEntries = 100000;

// Checks every path (needs write and full; no mount root), then starts the
// delete-to-trash job: every path into its mount's trash, then the originals
// deleted mount by mount in name order. Receipts are workspace paths. An
// error means no job was started.
Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths);

// rm of a folder: checks the folder as spawn_delete_job does, then starts
// the delete-to-trash job over `keys` (keys below the folder as storage
// holds them, whatever workspace path they could have) and the folder's own
// marker: every object before the marker of its folder, the folder last.
Result<StartedJob> spawn_folder_delete_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath folder,
                                           std::vector<std::string> keys);

// Checks both paths (source read, or full when moving; destination write;
// no mount root), then starts the copy or move job.
Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move);

}  // namespace orvo::workspace::jobs
