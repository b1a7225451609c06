/*
 * Keeps one slot per namespace in a guarded map and manages its index from first load to reload.
 * begin_load places an empty slot, changes queue in it until install_index replays them onto the
 * loaded names, and later batches go straight into the index. Once many entries are dead, or on
 * request, a detached thread reads the names afresh and swaps them in. Where both locks are held,
 * the registry's is taken first and the slot's second; taking them in the other order could
 * deadlock.
 */
#include "search/registry.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "log/log.h"
#include "platform/thread.h"
#include "runtime/guarded.h"

namespace orvo::search {

namespace {

using Slots = std::unordered_map<std::int64_t, std::shared_ptr<IndexSlot>>;

// Leaked on purpose: reload threads may still touch it at exit.
runtime::Guarded<Slots>& registry() {
  static auto* r = new runtime::Guarded<Slots>;
  return *r;
}

}  // namespace

// Returns a shared pointer, so the slot stays alive for the caller after being replaced or
// forgotten.
std::shared_ptr<IndexSlot> index_of(std::int64_t namespace_id) {
  return registry().with([&](const Slots& slots) -> std::shared_ptr<IndexSlot> {
    auto it = slots.find(namespace_id);
    return it == slots.end() ? nullptr : it->second;
  });
}

bool index_state(std::int64_t namespace_id) {
  auto slot = index_of(namespace_id);
  if (!slot) return false;
  std::shared_lock lock(slot->lock);
  return slot->ready;
}

void begin_load(std::int64_t namespace_id, NameLoader loader, std::uint64_t generation) {
  auto slot = std::make_shared<IndexSlot>(std::move(loader), generation);
  std::shared_ptr<IndexSlot> old;  // released after the mutex
  registry().with([&](Slots& slots) {
    auto& place = slots[namespace_id];
    // Moved out so that a large old index is not freed while other namespaces wait for the
    // registry.
    old = std::move(place);
    place = std::move(slot);
  });
}

void install_index(std::int64_t namespace_id, std::uint64_t generation, NameIndex loaded) {
  auto slot = index_of(namespace_id);
  if (!slot) return;
  NameIndex old;
  {
    std::unique_lock lock(slot->lock);
    // A different generation means that a newer begin_load has replaced the slot this load was
    // for, so its result is dropped.
    if (slot->generation != generation) return;
    std::vector<NameChanges> pending = std::move(slot->pending);
    slot->pending.clear();
    if (!pending.empty()) {
      std::unordered_set<std::int64_t> seen(loaded.ids.begin(), loaded.ids.end());
      for (NameChanges& batch : pending) {
        // Replays a rename of id 7: the removal puts 7 into `removed`, so its addition passes the
        // test below, and apply_batch zeroes the loaded entry and appends the new name. A plain
        // addition of a row already loaded is skipped.
        for (std::int64_t id : batch.removed) loaded.removed.insert(id);
        for (AddedName& add : batch.added) {
          // The load may already have read this row; a removed id is a rename
          // whose older entry must die.
          if (seen.contains(add.id) && !loaded.removed.contains(add.id)) continue;
          seen.insert(add.id);
          NameChanges one;
          one.added.push_back(std::move(add));
          loaded.apply_batch(std::move(one));
        }
      }
    }
    // Puts the previous index into `old`, declared outside the block, so it is freed after the
    // lock is released.
    std::swap(old, slot->index);
    slot->index = std::move(loaded);
    slot->ready = true;
  }
}

void abandon_load(std::int64_t namespace_id, std::uint64_t generation) {
  std::shared_ptr<IndexSlot> gone;
  registry().with([&](Slots& slots) {
    auto it = slots.find(namespace_id);
    if (it == slots.end()) return;
    std::uint64_t gen;
    {
      // The slot lock nests inside the registry's here, so that the slot cannot be replaced
      // between the generation test and the erase.
      std::shared_lock slot_lock(it->second->lock);
      gen = it->second->generation;
    }
    if (gen != generation) return;
    gone = std::move(it->second);
    slots.erase(it);
  });
}

void forget_index(std::int64_t namespace_id) {
  std::shared_ptr<IndexSlot> gone;
  registry().with([&](Slots& slots) {
    auto it = slots.find(namespace_id);
    if (it == slots.end()) return;
    gone = std::move(it->second);
    slots.erase(it);
  });
}

void apply_changes(std::int64_t namespace_id, NameChanges changes) {
  if (changes.empty()) return;
  auto slot = index_of(namespace_id);
  if (!slot) return;
  std::size_t entries = 0;
  std::size_t removed = 0;
  {
    std::unique_lock lock(slot->lock);
    if (!slot->ready) {
      slot->pending.push_back(std::move(changes));
      return;
    }
    slot->index.apply_batch(std::move(changes));
    // Raised under the exclusive lock, so a reload that compares the counter under the same lock
    // cannot miss this batch.
    slot->changes.fetch_add(1);
    entries = slot->index.size();
    removed = slot->index.removed.size();
  }
  // Reloads once removed ids exceed a fifth of the entries: with 1000 entries, 201 trigger it and
  // 200 do not. The lock is already released here.
  if (entries > 0 && 5 * removed > entries) spawn_reload(std::move(slot), namespace_id);
}

void apply_feed_changes(std::int64_t namespace_id, NameChanges changes) {
  if (changes.empty()) return;
  auto slot = index_of(namespace_id);
  if (!slot) return;
  {
    // Reading needs only the shared lock, which must be gone before apply_changes takes the
    // exclusive one. A slot still loading gets the batch unfiltered, and install_index sorts out
    // rows already read.
    std::shared_lock lock(slot->lock);
    if (slot->ready) {
      // One walk of the index for the whole batch: a feed page of thousands
      // of names must not scan the index once per name.
      std::vector<std::int64_t> asked;
      asked.reserve(changes.added.size() + changes.removed.size());
      for (const AddedName& a : changes.added) asked.push_back(a.id);
      asked.insert(asked.end(), changes.removed.begin(), changes.removed.end());
      std::sort(asked.begin(), asked.end());
      asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
      // Runs parallel to the sorted, unique `asked`: held[i] tells whether asked[i] occurs in the
      // index.
      std::vector<bool> held(asked.size(), false);
      for (std::int64_t id : slot->index.ids) {
        auto at = std::lower_bound(asked.begin(), asked.end(), id);
        if (at != asked.end() && *at == id) held[at - asked.begin()] = true;
      }
      // Takes only ids from this batch, as the lookup has no end check. 0 is excluded because it
      // marks dead entries.
      auto present = [&](std::int64_t id) {
        return id != 0 && held[std::lower_bound(asked.begin(), asked.end(), id) - asked.begin()];
      };
      std::erase_if(changes.added, [&](const AddedName& a) { return present(a.id); });
      std::erase_if(changes.removed, [&](std::int64_t id) { return !present(id); });
    }
  }
  apply_changes(namespace_id, std::move(changes));
}

void request_reload(std::int64_t namespace_id) {
  auto slot = index_of(namespace_id);
  if (!slot) return;
  // Makes a reload already under way discard what it read and read again.
  slot->changes.fetch_add(1);
  spawn_reload(std::move(slot), namespace_id);
}

void spawn_reload(std::shared_ptr<IndexSlot> slot, std::int64_t namespace_id) {
  // Before the flag test: a thread that is about to end sees this and goes on.
  slot->again.store(true);
  bool idle = false;
  // One reload thread per slot; a request that loses here relies on `again` being seen by the
  // running one.
  if (!slot->reloading.compare_exchange_strong(idle, true)) return;
  try {
    std::thread(reload_thread, slot, namespace_id).detach();
  } catch (const std::system_error&) {
    // No thread: a later request may try again.
    slot->reloading.store(false);
  }
}

// The inner loop reads until nothing changed during a read; the outer one serves requests that
// arrived meanwhile. Queries keep using the old index until the swap.
void reload_thread(std::shared_ptr<IndexSlot> slot, std::int64_t namespace_id) {
  platform::set_current_thread_name("orvo-search-reload");
  for (;;) {
    slot->again.store(false);
    for (;;) {
      // Taken before the read: if it is 5 and a batch makes it 6 during the load, the result may
      // lack that batch and is read again.
      const std::uint64_t snapshot = slot->changes.load();
      Result<NameIndex> loaded = slot->loader(namespace_id);
      // A failed read leaves the current index in place and is not retried unless another request
      // came in.
      if (!loaded) {
        log::warn("orvo::search", "search index reload failed: {}", loaded.error().full());
        break;
      }
      NameIndex old;
      std::unique_lock lock(slot->lock);
      // While the first load runs its install stands; queued batches reach it.
      if (!slot->ready) break;
      if (slot->changes.load() == snapshot) {
        std::swap(old, slot->index);
        slot->index = std::move(*loaded);
        lock.unlock();
        break;  // `old` is freed outside the lock
      }
      // Batches or requests came meanwhile: the result may lack them.
    }
    // Cleared before `again` is tested. In the reverse order, a request arriving between the two
    // steps would find `reloading` set, start no thread and be lost.
    slot->reloading.store(false);
    if (!slot->again.load()) break;
    bool idle = false;
    if (!slot->reloading.compare_exchange_strong(idle, true)) break;  // another thread took it
  }
}

}  // namespace orvo::search
