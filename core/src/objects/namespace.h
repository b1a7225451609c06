#pragma once
// The handle that work on a bucket starts from, in both programs: the
// storage client of one bucket root, the key of its namespace in the
// metadata index, and the database that index lives in. Every change made
// through this layer keeps the index, the name index and the change journal
// current by itself; callers never patch the index after a change.

#include <optional>
#include <string>

#include "db/database.h"
#include "storage/client.h"

namespace orvo::objects {

// Objects one job copies or deletes at once unless the handle says otherwise.
inline constexpr unsigned kCopiesInFlight = 8;

struct Namespace {
  storage::StorageClient client;
  // The namespace's key in the index: the storage identity text (endpoint,
  // region, bucket and root joined by line feeds).
  std::string identity;
  // "" or a folder key ending in "/": the folder the handle works below. Its
  // trash lies there, and a name not found as spelt is looked for in its
  // other Unicode spellings no higher up than this.
  std::string prefix;
  // None: the index is not kept (no database could be opened). An empty
  // handle stands for a database whose threads have stopped.
  std::optional<db::Database> db;
  // Objects a job of this handle keeps in flight.
  unsigned concurrency = kCopiesInFlight;
  // Changes are written to the change journal, for the other program to
  // see. The desktop's own changes are not (a trash restore always is).
  bool journal = true;
  // A failed index update after a change fails the change, whose storage
  // part stays done; the caller then owns marking the index stale. Off, it
  // is only logged and the namespace marked for re-index.
  bool index_failure_fails = false;
  // A move inside this namespace leaves its index to the caller, who holds
  // it (hold_index) while the move runs and carries its rows over in one
  // step once it has ended (record_move), so that they keep their ids and
  // times; the move writes no row of its own. One that stops still marks
  // the index for re-index.
  bool move_rows_at_end = false;
};

}  // namespace orvo::objects
