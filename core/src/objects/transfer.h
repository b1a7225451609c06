#pragma once
// Copy and move of one object or a whole folder, inside one bucket or
// between two: plan the objects, copy them several at a time (inside the
// storage when both ends are one storage, else streamed and pinned to the
// version read), make the folder markers, and for a move take away exactly
// what was copied. The index of both ends follows every step, except the
// rows of a move whose handle leaves them to its caller
// (Namespace::move_rows_at_end); a transfer that stops marks both for
// re-index.

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/job.h"
#include "objects/namespace.h"
#include "entry/entry.h"

namespace orvo::objects {

struct TransferRequest {
  Namespace source;
  std::string from;  // an object key; with `folder`, a folder key ending in "/"
  Namespace dest;
  std::string to;  // likewise
  bool folder = false;
  bool move = false;
  // An object's size when the caller knows it: the job's total, and a stat
  // saved. Unknown sizes count as 0 bytes.
  std::optional<std::uint64_t> size;
  // Keys with a trash segment stay where they are (agents never see the
  // trash, so they never carry it along).
  bool skip_trash = false;
  // Planned objects and markers; one more stops the plan with TooMany.
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
};

struct TransferReport {
  std::vector<std::string> written;  // destination keys of the copied objects, in plan order
  // A folder move: what is still under the source afterwards (written there
  // during the move); none when that could not be listed.
  std::optional<std::vector<std::string>> left;
};

enum class TransferStage {
  Check,     // before anything was copied: a failed check, or the ends do not differ
  Occupied,  // the destination exists; nothing was copied
  Plan,      // listing the source folder
  Copy,      // copying objects
  Folders,   // making the destination's folder markers
  Remove,    // taking the source away
};

// Where and why a transfer stopped. Copied objects and made markers stay.
struct TransferStop {
  TransferStage stage = TransferStage::Check;
  CoreError error;  // Cancelled when the cancel flag stopped it
  std::size_t copied = 0;       // objects copied before the stop
  std::string key;              // Copy: the source key whose copy failed
  bool originals_touched = false;  // some of the source may be gone
};

using TransferOutcome = std::expected<TransferReport, TransferStop>;

// What a folder transfer carries, in listing order.
struct TransferPlan {
  struct Object {
    std::string key;
    std::uint64_t size = 0;
  };
  std::vector<Object> objects;
  std::vector<std::string> markers;
};

// Adds one listing batch to the plan: folders as markers, with `skip_trash`
// everything under a trash segment left out. TooMany once the plan holds
// more than `max_entries`.
Result<void> add_to_plan(TransferPlan& plan, std::vector<Entry> batch, bool skip_trash,
                         std::size_t max_entries);

// The ends must differ: error "source and destination must differ" when
// they do not, when a folder would go inside itself, or when one end is a
// folder key and the other is not. Checked after the destination, so that a
// transfer onto itself reads as Occupied.
boost::asio::awaitable<TransferOutcome> transfer(TransferRequest request, std::shared_ptr<JobProgress> progress);

// transfer started on the core runtime; a stop is its error.
Job<TransferReport> start_transfer(TransferRequest request);

}  // namespace orvo::objects
