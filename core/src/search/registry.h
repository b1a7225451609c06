#pragma once
// The process-wide registry of name indexes, one slot per namespace, and the
// steps that register, install, update, reload and drop them.
//
// Lock order: the registry mutex before a slot's lock; the registry mutex is
// never taken while a slot lock is held. A query holds the slot's read lock for
// its whole match, so writers (the database writer thread) wait for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>  // std::shared_lock over RwLock
#include <vector>

#include "error/error.h"
#include "search/name_changes.h"
#include "search/name_index.h"
#include "search/rw_lock.h"

namespace orvo::search {

// Reads a namespace's names afresh from the metadata database, blocking the
// calling thread; the reload thread calls it.
using NameLoader = std::function<Result<NameIndex>(std::int64_t namespace_id)>;

struct IndexSlot {
  explicit IndexSlot(NameLoader load, std::uint64_t gen) : loader(std::move(load)), generation(gen) {}

  const NameLoader loader;

  mutable RwLock lock;  // guards the four fields below
  NameIndex index;                 // empty while the first load runs
  std::vector<NameChanges> pending;  // batches that arrived while loading
  std::uint64_t generation;
  bool ready = false;

  // +1 for every batch applied to a ready index and every reload request; a
  // reload whose load saw it move loads again.
  std::atomic<std::uint64_t> changes{0};
  std::atomic<bool> reloading{false};
  // Set by every reload request before it tries to start a thread, so a
  // request that comes after the running thread installed is not lost.
  std::atomic<bool> again{false};
};

std::shared_ptr<IndexSlot> index_of(std::int64_t namespace_id);
// True when the namespace has a slot and it is ready.
bool index_state(std::int64_t namespace_id);
// Registers a new loading slot, replacing (and releasing) any slot the
// namespace had.
void begin_load(std::int64_t namespace_id, NameLoader loader, std::uint64_t generation);
// Installs a loaded index when the slot's generation matches, replaying the
// batches that queued meanwhile; otherwise drops it.
void install_index(std::int64_t namespace_id, std::uint64_t generation, NameIndex index);
// Removes the slot when its generation is the given one (after a failed load).
void abandon_load(std::int64_t namespace_id, std::uint64_t generation);
void forget_index(std::int64_t namespace_id);

// For batches that may repeat what the index already holds (other processes'
// writes seen through the change feed): keeps the additions of ids not in the
// index and removals of ids in it, then applies as apply_changes.
void apply_feed_changes(std::int64_t namespace_id, NameChanges changes);

// Asks for the namespace's index to be rebuilt from the database (after an
// index run, or when other processes wrote); nothing when it has no slot.
void request_reload(std::int64_t namespace_id);

// Starts the thread "orvo-search-reload" for the slot unless one runs; a
// running one then reloads once more.
void spawn_reload(std::shared_ptr<IndexSlot> slot, std::int64_t namespace_id);
// Body of the reload thread.
void reload_thread(std::shared_ptr<IndexSlot> slot, std::int64_t namespace_id);

}  // namespace orvo::search
