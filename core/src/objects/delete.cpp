/*
 * Deletes objects in batches and keeps the index in step with storage. Plain deletion runs from
 * delete_keys through run_batch and delete_chunks, and the index is told only after storage has
 * succeeded. Deletion through the trash first copies every item, with a shared TrashRun recording
 * the key each copy was really made from, and hands those keys to delete_keys once the whole copy
 * stage has succeeded. A selection goes through storage's own path deletion instead, which may end
 * part way, so there the index follows what was reported deleted.
 */
#include "objects/delete.h"

#include <algorithm>

#include "objects/error.h"
#include "objects/spelling.h"
#include "objects/trash.h"
#include "objects/upkeep.h"
#include "storage/objects.h"

namespace orvo::objects {

namespace asio = boost::asio;

namespace {

using Step = std::function<asio::awaitable<Result<void>>(std::size_t)>;

bool is_marker(std::string_view key) { return !key.empty() && key.back() == '/'; }

// Depth is the number of slashes: "a/" is level 1 and "a/b/" is level 2, so a nested marker ranks
// above its parent.
std::size_t level_of(const std::string& key) { return static_cast<std::size_t>(std::count(key.begin(), key.end(), '/')); }

asio::awaitable<Result<void>> delete_chunk(storage::StorageClient client, std::vector<std::string> keys,
                                           std::shared_ptr<JobProgress> progress, bool counting) {
  // Read before the move below takes the keys away. The whole chunk is counted at once, and only
  // after its deletion succeeded.
  const std::size_t n = keys.size();
  auto op = client.remove_paths(std::move(keys));
  auto r = co_await std::move(op);
  if (!r) co_return r;
  if (counting) progress->done.fetch_add(n);
  co_return Result<void>();
}

// Another spelling of a key that names nothing as given; the key itself
// otherwise.
asio::awaitable<Result<std::string>> respelt(const Namespace& ns, const std::string& key) {
  auto other_op = stored_spelling(ns, key);
  auto other = co_await std::move(other_op);
  if (!other) co_return std::unexpected(other.error());
  co_return other->value_or(key);
}

// What the stages share. `stored` holds the key of each item as storage
// holds it, filled in by the trash stage; each step writes its own slot.
struct TrashRun {
  std::vector<TrashTarget> targets;
  std::vector<TrashItem> items;
  std::vector<std::string> stored;
};

asio::awaitable<Result<void>> trash_step(std::shared_ptr<TrashRun> run, std::size_t index,
                                         std::shared_ptr<JobProgress> progress) {
  const TrashTarget& target = run->targets[run->items[index].target];
  const Namespace& ns = target.ns;
  std::string key = run->items[index].key;
  // Keeping a marker reads nothing, so its spelling is checked first; an
  // object's shows when its copy finds nothing.
  if (is_marker(key) && !plain_ascii(key)) {
    auto there_op = storage::exists(key, ns.client, true);
    auto there = co_await std::move(there_op);
    if (!there) co_return std::unexpected(there.error());
    if (!*there) {
      auto other_op = respelt(ns, key);
      auto other = co_await std::move(other_op);
      if (!other) co_return std::unexpected(other.error());
      key = std::move(*other);
    }
  }
  auto keep = keep_in_trash(ns, key);
  auto kept = co_await std::move(keep);
  // Markers are left out because their spelling was settled above, and plain ASCII keys skip the
  // lookup altogether. Any other kind of error goes straight to the return below.
  if (!kept && kept.error().kind() == ErrorKind::NotFound && !is_marker(key) && !plain_ascii(key)) {
    auto other_op = respelt(ns, key);
    auto other = co_await std::move(other_op);
    if (!other) co_return std::unexpected(other.error());
    // respelt gives the key back when it finds no other spelling; a second try would then be
    // pointless, and the first NotFound stands as the step's error.
    if (*other != key) {
      key = std::move(*other);
      auto again = keep_in_trash(ns, key);
      kept = co_await std::move(again);
    }
  }
  if (!kept) co_return std::unexpected(kept.error());
  // The delete stage reads this slot, so the original it removes is the very key that was copied,
  // even when that differs from the item's spelling.
  run->stored[index] = std::move(key);
  // kept is a full key that must begin with the namespace prefix, which is cut off here. With
  // prefix "p/", receipt_root "r/" and a copy at "p/t/x", the receipt is "r/t/x".
  progress->add_trash_receipt(target.receipt_root + kept->substr(ns.prefix.size()));
  co_return Result<void>();
}

asio::awaitable<Result<void>> trash_body(std::shared_ptr<TrashRun> run, unsigned limit,
                                         std::shared_ptr<JobProgress> progress) {
  {
    auto step = [run, progress](std::size_t i) { return trash_step(run, i, progress); };
    auto stage = run_steps(run->items.size(), limit, std::move(step), progress);
    auto trashed = co_await std::move(stage);
    // No original has been touched yet, so a failure here costs nothing but leaves the copies
    // already made in the trash.
    if (!trashed) co_return trashed;
  }
  // Targets are taken one after another, and a failure leaves the later ones undeleted. A target
  // without items yields an empty list, which delete_keys accepts as done.
  for (std::size_t t = 0; t < run->targets.size(); ++t) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < run->items.size(); ++i) {
      if (run->items[i].target == t) keys.push_back(run->stored[i]);
    }
    auto one = delete_keys(run->targets[t].ns, std::move(keys), progress);
    auto done = co_await std::move(one);
    if (!done) co_return done;
  }
  co_return Result<void>();
}

}  // namespace

std::size_t delete_chunk_size(const storage::Capabilities& caps) {
  // The result is never 0, which the chunking loop relies on to advance. A declared limit of 1000
  // gives 32, and a limit of 10 stays 10.
  if (!caps.batch_delete_max || *caps.batch_delete_max == 0) return 1;
  return std::min<std::size_t>(*caps.batch_delete_max, 32);
}

storage::Async<void> delete_chunks(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                                   std::shared_ptr<JobProgress> progress, bool counting) {
  const std::size_t size = delete_chunk_size(client.capabilities());
  auto chunks = std::make_shared<std::vector<std::vector<std::string>>>();
  // With 70 keys and a size of 32 the chunks hold 32, 32 and 6 keys. No keys means no chunks and
  // so no steps.
  for (std::size_t i = 0; i < keys.size(); i += size) {
    const auto end = std::min(keys.size(), i + size);
    chunks->emplace_back(std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(i)),
                         std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  Step step = [chunks, client, progress, counting](std::size_t i) {
    return delete_chunk(client, (*chunks)[i], progress, counting);
  };
  auto op = run_steps(chunks->size(), limit, std::move(step), progress);
  co_return co_await std::move(op);
}

storage::Async<void> run_batch(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                               std::shared_ptr<JobProgress> progress, bool counting) {
  std::vector<std::string> objects, markers;
  for (auto& k : keys) (is_marker(k) ? markers : objects).push_back(std::move(k));
  {
    auto op = delete_chunks(std::move(objects), limit, client, progress, counting);
    auto r = co_await std::move(op);
    if (!r) co_return r;
  }
  // The grouping below needs markers of one level to stand next to each other. "a/", "a/b/c/",
  // "d/e/" becomes "a/b/c/", "d/e/", "a/".
  std::stable_sort(markers.begin(), markers.end(),
                   [](const std::string& a, const std::string& b) { return level_of(a) > level_of(b); });
  for (std::size_t i = 0; i < markers.size();) {
    std::size_t j = i;
    while (j < markers.size() && level_of(markers[j]) == level_of(markers[i])) ++j;
    std::vector<std::string> group(std::make_move_iterator(markers.begin() + static_cast<std::ptrdiff_t>(i)),
                                   std::make_move_iterator(markers.begin() + static_cast<std::ptrdiff_t>(j)));
    // Each level is awaited before the next starts, since the chunks within one call may run side
    // by side. A parent's marker therefore outlasts those nested in it, also when a deletion
    // fails.
    auto op = delete_chunks(std::move(group), limit, client, progress, counting);
    auto r = co_await std::move(op);
    if (!r) co_return r;
    i = j;
  }
  co_return Result<void>();
}

storage::Async<void> delete_keys(const Namespace& ns, std::vector<std::string> keys,
                                 std::shared_ptr<JobProgress> progress) {
  if (keys.empty()) co_return Result<void>();
  {
    // The batch gets a copy of the keys, because the index step below still needs them.
    auto batch = run_batch(keys, ns.concurrency, ns.client, progress, true);
    auto deleted = co_await std::move(batch);
    if (!deleted) co_return deleted;
  }
  std::vector<store::DeleteItem> entries;
  for (auto& key : keys) {
    if (is_marker(key)) {
      // Something written below the folder since it was listed keeps the
      // folder alive: its index rows must not go.
      auto check = storage::exists(key, ns.client, true);
      auto left = co_await std::move(check);
      if (!left) co_return std::unexpected(left.error());
      if (*left) {
        auto report = report_unfinished(ns);
        co_await std::move(report);
        // Skipping the push keeps this marker out of entries, while the remaining keys still leave
        // the index.
        continue;
      }
    }
    entries.push_back(store::DeleteItem{std::move(key), false});
  }
  auto hook = record_delete(ns, std::move(entries));
  co_return co_await std::move(hook);
}

asio::awaitable<Result<void>> delete_to_trash(std::vector<TrashTarget> targets, std::vector<TrashItem> items,
                                              unsigned limit, std::shared_ptr<JobProgress> progress) {
  auto run = std::make_shared<TrashRun>();
  run->targets = std::move(targets);
  run->items = std::move(items);
  // Sized once before the steps start, so that concurrent steps can write their own slots without
  // the vector ever growing under them.
  run->stored.resize(run->items.size());
  auto body = trash_body(run, limit, progress);
  auto outcome = co_await std::move(body);
  if (outcome) co_return outcome;
  // Whatever stopped the job, the index of every namespace it touched may
  // be behind storage now.
  for (const auto& item : run->items) {
    auto report = report_unfinished(run->targets[item.target].ns);
    co_await std::move(report);
  }
  co_return outcome;
}

boost::asio::awaitable<Result<void>> delete_selection(const Namespace& ns, std::vector<SelectionItem> selection,
                                                      BeforeForgetting before_forgetting) {
  auto storage_step = storage::delete_paths(ns.client, std::move(selection));
  storage::DeleteReport report = co_await std::move(storage_step);
  // Nothing went, so neither the callback nor the index has anything to hear, and storage's error,
  // if there is one, is the whole outcome.
  if (report.deleted.empty()) {
    if (report.error) co_return std::unexpected(std::move(*report.error));
    co_return Result<void>();
  }
  if (before_forgetting) {
    // The callback takes its list by value, so report.deleted is still complete for the index step
    // below.
    auto told_op = before_forgetting(report.deleted);
    auto told = co_await std::move(told_op);
    // This error takes precedence over one storage may have reported, and the index keeps its
    // entries.
    if (!told) co_return told;
  }
  std::vector<store::DeleteItem> items;
  items.reserve(report.deleted.size());
  for (auto& [key, is_dir] : report.deleted) items.push_back({std::move(key), is_dir});
  auto forget_op = record_delete(ns, std::move(items));
  auto forgotten = co_await std::move(forget_op);
  if (!forgotten) co_return forgotten;
  // Held back until the index has caught up: if storage deleted two entries and failed on the
  // third, those two are forgotten before the caller sees the error.
  if (report.error) co_return std::unexpected(std::move(*report.error));
  co_return Result<void>();
}

namespace {

// The job's body owns its handle, which the deletion uses by reference.
storage::Async<void> owned_delete(Namespace ns, std::vector<std::string> keys, std::shared_ptr<JobProgress> progress) {
  auto op = delete_keys(ns, std::move(keys), std::move(progress));
  co_return co_await std::move(op);
}

}  // namespace

Job<> start_delete(Namespace ns, std::vector<std::string> keys) {
  auto progress = std::make_shared<JobProgress>();
  // Has to be read before the lambda below moves the keys away; it also means the total is set
  // before the job starts.
  progress->total.store(keys.size());
  // mutable lets the body move the handle and keys out of the lambda into owned_delete's
  // parameters, so the lambda is good for a single call.
  auto join = runtime::spawn([ns = std::move(ns), keys = std::move(keys), progress]() mutable {
    return owned_delete(std::move(ns), std::move(keys), progress);
  });
  return Job<>{progress, std::move(join)};
}

}  // namespace orvo::objects
