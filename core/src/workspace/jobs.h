#pragma once
// Background jobs of the agent file system (delete to trash, copy, move):
// the objects layer's jobs started for workspace paths, their errors in the
// workspace's terms.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "objects/job.h"
#include "workspace/error.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace::jobs {

using objects::JobProgress;
using StartedJob = objects::Job<>;

// Most entries (objects and folder markers) one copy or move may carry.
inline constexpr std::size_t kMaxTransferEntries = 100000;

// What a session grants at one moment: the mount table the configuration
// gives now, or why nothing is granted.
struct Grant {
  std::shared_ptr<const WorkspaceFs> fs;  // none while nothing is granted
  std::string refusal;                    // why, when fs is none
  // Mounts left out of fs because their connection cannot be used, with why.
  std::map<std::string, std::string> unavailable;
};
// Asked by a running job before each object or batch it starts; cheap while
// nothing changed. Empty: the rights checked at the start hold to the end.
using GrantedNow = std::function<Grant()>;

// A job stopped because the rights it started under were taken back: the
// VfsError kind of the refusal (OutsideWorkspace or ReadOnly) and the text,
// which says why and how far the job got.
struct Revoked {
  VfsError::Kind kind = VfsError::Kind::OutsideWorkspace;
  std::string message;
};
// The Revoked carried by `error`, or null.
const Revoked* as_revoked(const CoreError& error);

// Whether `grant` still lets a job work on mount `mount` of `started_in` as
// `needs` asks (Write: write or full; Full: full); none when it does, else
// the refusal (its message is the reason alone).
std::optional<Revoked> still_granted(const Grant& grant, const WorkspaceFs& started_in, const std::string& mount,
                                     MountMode needs);

// Checks every path (needs write and full; no mount root), then starts the
// delete-to-trash job: every path into its mount's trash, then the originals
// deleted mount by mount in name order. Receipts are workspace paths. An
// error means no job was started. With `granted`, the job checks its
// mounts again before each object and batch it starts and stops at the
// first it may no longer touch, failing with a Revoked error.
Result<StartedJob> spawn_delete_job(std::shared_ptr<const WorkspaceFs> fs, std::vector<ParsedPath> paths,
                                    GrantedNow granted = {});

// rm of a folder: checks the folder as spawn_delete_job does, then starts
// the delete-to-trash job over `keys` (keys below the folder as storage
// holds them, whatever workspace path they could have) and the folder's own
// marker: every object before the marker of its folder, the folder last.
Result<StartedJob> spawn_folder_delete_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath folder,
                                           std::vector<std::string> keys, GrantedNow granted = {});

// Checks both paths (source read, or full when moving; destination write;
// no mount root), then starts the copy or move job; `granted` as for the
// deletion.
Result<StartedJob> spawn_transfer_job(std::shared_ptr<const WorkspaceFs> fs, ParsedPath from, ParsedPath to,
                                      bool move, GrantedNow granted = {});

}  // namespace orvo::workspace::jobs
