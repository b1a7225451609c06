#pragma once
// Deleting objects: the batched deletion (objects first, then folder
// markers deepest first), the same with the index following, and the
// delete-to-trash job, in which every key goes into its trash first and the
// originals are deleted only when every copy is there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/job.h"
#include "objects/namespace.h"
#include "storage/client.h"

namespace orvo::objects {

// Keys per batch deletion: the storage's declared batch limit cut to 32,
// or 1 when it declares none.
std::size_t delete_chunk_size(const storage::Capabilities& caps);

// Deletes exactly `keys` in chunks of delete_chunk_size, one batch deletion
// per chunk, at most `limit` chunks in flight; with `counting`, done rises
// by each chunk deleted.
storage::Async<void> delete_chunks(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                                   std::shared_ptr<JobProgress> progress, bool counting);

// Deletes `keys` permanently: objects first, then folder markers level by
// level, deepest first; a failure stops before the next level. Copies
// nothing to the trash and touches no index.
storage::Async<void> run_batch(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                               std::shared_ptr<JobProgress> progress, bool counting);

// run_batch with the handle's concurrency, counting, then the index: every
// key leaves it, except a marker below which something was written since
// (the folder lives on; the namespace is marked for re-index instead).
storage::Async<void> delete_keys(const Namespace& ns, std::vector<std::string> keys,
                                 std::shared_ptr<JobProgress> progress);

// One namespace of a delete-to-trash job. A receipt names a trash copy as
// `receipt_root` followed by the trash key below the handle's prefix.
struct TrashTarget {
  Namespace ns;
  std::string receipt_root;
};

// A key of targets[target] to delete through the trash. A key not found as
// spelt is taken in its stored spelling.
struct TrashItem {
  std::size_t target = 0;
  std::string key;
};

// Every item is copied into its namespace's trash (at most `limit` at
// once; a receipt each), then, only when all copies are there, the
// originals are deleted target by target in the given order, each target's
// index following. total is the number of items; done counts the keys
// deleted. When the job fails (cancel included), the index of every item's
// namespace is reported unfinished.
boost::asio::awaitable<Result<void>> delete_to_trash(std::vector<TrashTarget> targets, std::vector<TrashItem> items,
                                                     unsigned limit, std::shared_ptr<JobProgress> progress);

// A selection's entry: its key and whether it is a folder (the key then
// ends in "/" and everything below it goes too).
using SelectionItem = std::pair<std::string, bool>;

// Told what storage confirmed deleted, before the index forgets it; its
// error ends the deletion there.
using BeforeForgetting = std::function<boost::asio::awaitable<Result<void>>(std::vector<SelectionItem> deleted)>;

// Deletes a selection for good, nothing to the trash: every file, in
// batches, before the first folder; then each folder with what it holds, in
// order; nothing is tried after the first failure. What storage confirmed
// deleted goes to `before_forgetting` (when given), then leaves the index.
// The outcome is the first error, storage's last: a failure part way still
// has the index forget what went.
boost::asio::awaitable<Result<void>> delete_selection(const Namespace& ns, std::vector<SelectionItem> selection,
                                                      BeforeForgetting before_forgetting = nullptr);

// delete_keys started on the core runtime; total is the number of keys.
Job<> start_delete(Namespace ns, std::vector<std::string> keys);

}  // namespace orvo::objects
