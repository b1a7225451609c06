/*
 * Copies or moves one object or a whole folder between two namespaces. transfer() takes index
 * holds for a folder move and runs transfer_body(), which checks the destination, plans every key,
 * copies the objects, makes the folder markers and, for a move, deletes the planned source keys
 * last. The steps share one Run, which also records what finished and which copy failed first. A
 * stop at any stage is returned with that stage and the number of copies done, and both ends are
 * then reported unfinished.
 */
#include "objects/transfer.h"

#include <mutex>

#include "listing/live.h"
#include "objects/copy.h"
#include "objects/delete.h"
#include "objects/error.h"
#include "objects/index_hold.h"
#include "objects/trash.h"
#include "objects/upkeep.h"
#include "objects/uploads.h"
#include "storage/objects.h"

namespace orvo::objects {

namespace asio = boost::asio;

// Objects and markers count together against the limit, while skipped trash entries do not. The
// check follows each insertion: with max_entries 3, the third entry passes and the fourth fails,
// although it is already in the plan.
Result<void> add_to_plan(TransferPlan& plan, std::vector<Entry> batch, bool skip_trash,
                         std::size_t max_entries) {
  for (auto& e : batch) {
    if (skip_trash && has_trash_segment(e.path)) continue;
    if (e.is_dir) {
      plan.markers.push_back(std::move(e.path));
    } else {
      plan.objects.push_back(TransferPlan::Object{std::move(e.path), e.size});
    }
    if (plan.objects.size() + plan.markers.size() > max_entries) return std::unexpected(too_many_error());
  }
  return {};
}

namespace {

// Everything the copy steps share; fixed once the plan is made, except the
// marks of finished copies and the first failure.
struct Run {
  explicit Run(TransferRequest r) : request(std::move(r)) {}
  TransferRequest request;
  std::shared_ptr<JobProgress> progress;
  bool same_storage = false;
  // False only for a single object whose size the request left out; the 0 in its plan entry is
  // then not a real size.
  bool sizes_known = true;
  TransferPlan plan;
  // Separate char elements can be written by steps running at once without a lock; the packed bits
  // of a vector<bool> could not.
  std::vector<char> copied;  // by plan index; each step writes its own
  std::mutex mu;
  // Holds the key beside the error, since run_steps hands back the error alone.
  std::optional<std::pair<std::string, CoreError>> failure;  // under mu: the first failed copy
};

// The destination of a key listed under the source folder.
Result<std::string> destination_of(const TransferRequest& r, const std::string& key) {
  if (!r.folder) return r.to;
  if (!key.starts_with(r.from)) return orvo::fail("outside source folder");
  // With from "a/b/" and to "c/", the key "a/b/x/y.txt" becomes "c/x/y.txt".
  return r.to + key.substr(r.from.size());
}

// Copies one planned object, then records it at the destination, and only then marks it finished.
// The shared pointer taken by value keeps the plan alive while the step waits.
asio::awaitable<Result<void>> copy_step(std::shared_ptr<Run> run, std::size_t i) {
  const auto& r = run->request;
  const auto& object = run->plan.objects[i];
  auto failed = [&](CoreError e) {
    std::lock_guard lock(run->mu);
    // Other copies may fail while this one does; the first to get the lock is kept.
    if (!run->failure) run->failure.emplace(object.key, e);
    return std::unexpected(std::move(e));
  };
  auto to = destination_of(r, object.key);
  if (!to) co_return failed(to.error());
  {
    std::optional<std::uint64_t> size;
    if (run->sizes_known) size = object.size;
    auto copy = copy_object(object.key, *to, r.source.client, r.dest.client, run->same_storage, size);
    auto done = co_await std::move(copy);
    if (!done) co_return failed(done.error());
  }
  auto hook = record_write(r.dest, *to, object.size);
  co_await std::move(hook);
  run->copied[i] = 1;
  run->progress->done.fetch_add(object.size);
  co_return Result<void>();
}

asio::awaitable<Result<void>> make_marker(const Namespace& ns, std::string key) {
  auto create = ns.client.create_dir(key);
  auto made = co_await std::move(create);
  if (!made) co_return made;
  auto hook = record_write(ns, std::move(key), 0);
  co_await std::move(hook);
  co_return Result<void>();
}

// Before the plan is complete the marks are empty, so a stop in an early stage counts 0 copies.
std::size_t copied_count(const Run& run) {
  std::size_t n = 0;
  for (char c : run.copied) n += c != 0;
  return n;
}

asio::awaitable<TransferOutcome> transfer_body(std::shared_ptr<Run> run) {
  const auto& r = run->request;
  auto& progress = *run->progress;
  auto stop = [&](TransferStage stage, CoreError error, bool touched = false) {
    return std::unexpected(TransferStop{stage, std::move(error), copied_count(*run), {}, touched});
  };
  {
    auto check = storage::exists(r.to, r.dest.client, r.folder);
    auto occupied = co_await std::move(check);
    if (!occupied) co_return stop(TransferStage::Check, occupied.error());
    if (*occupied) co_return stop(TransferStage::Occupied, CoreError("the destination exists", ErrorKind::AlreadyExists));
  }
  run->same_storage = r.source.identity == r.dest.identity;
  // A key must end in "/" exactly when the request is for a folder. Within one identity, a target
  // below the source is refused too: copying "a/" to "a/b/" would put the copies inside the folder
  // being copied.
  if (r.from.empty() || r.to.empty() || r.from.ends_with('/') != r.folder || r.to.ends_with('/') != r.folder ||
      (run->same_storage && (r.to == r.from || (r.folder && r.to.starts_with(r.from))))) {
    co_return stop(TransferStage::Check, CoreError("source and destination must differ"));
  }

  if (!r.folder) {
    run->sizes_known = r.size.has_value();
    run->plan.objects.push_back(TransferPlan::Object{r.from, r.size.value_or(0)});
  } else {
    auto walk = std::make_shared<listing::ListingReceiver>(listing::spawn_walk(r.source.client, r.from));
    for (;;) {
      auto next = walk->next();
      auto batch = co_await std::move(next);
      // None ends the walk, while a batch that is there may still hold an error. The plan is
      // completed before the first copy, so a listing error or too many entries stops the transfer
      // with nothing written.
      if (!batch) break;
      if (!*batch) co_return stop(TransferStage::Plan, batch->error());
      if (progress.cancelled()) co_return stop(TransferStage::Plan, cancelled_error());
      auto added = add_to_plan(run->plan, std::move(**batch), r.skip_trash, r.max_entries);
      if (!added) co_return stop(TransferStage::Plan, added.error());
    }
  }
  // Sized before any step starts and not resized afterwards, because steps write to its elements
  // without a lock.
  run->copied.assign(run->plan.objects.size(), 0);
  std::uint64_t total = 0;
  for (const auto& o : run->plan.objects) total += o.size;
  progress.total.store(total);

  {
    auto step = [run](std::size_t i) { return copy_step(run, i); };
    auto phase = run_steps(run->plan.objects.size(), r.source.concurrency, std::move(step), run->progress);
    auto done = co_await std::move(phase);
    if (!done) {
      std::lock_guard lock(run->mu);
      // A recorded failure is preferred as it names the key; without one, the error from run_steps
      // is passed on, as after a cancel.
      if (run->failure) {
        TransferStop s{TransferStage::Copy, run->failure->second, copied_count(*run), run->failure->first, false};
        co_return std::unexpected(std::move(s));
      }
      co_return stop(TransferStage::Copy, done.error());
    }
  }

  if (r.folder) {
    {
      // The target folder gets its own marker even if the source had none, so an empty folder
      // arrives as well.
      auto make = make_marker(r.dest, r.to);
      auto made = co_await std::move(make);
      if (!made) co_return stop(TransferStage::Folders, made.error());
    }
    for (const auto& marker : run->plan.markers) {
      if (progress.cancelled()) co_return stop(TransferStage::Folders, cancelled_error());
      auto target = destination_of(r, marker);
      if (!target) co_return stop(TransferStage::Folders, target.error());
      auto make = make_marker(r.dest, std::move(*target));
      auto made = co_await std::move(make);
      if (!made) co_return stop(TransferStage::Folders, made.error());
    }
  }

  TransferReport report;
  for (std::size_t i = 0; i < run->plan.objects.size(); ++i) {
    auto to = destination_of(r, run->plan.objects[i].key);
    if (to) report.written.push_back(std::move(*to));
  }
  if (!r.move) co_return report;
  // Nothing has been removed yet, so a cancel here leaves the source in place beside a finished
  // copy.
  if (progress.cancelled()) co_return stop(TransferStage::Remove, cancelled_error());

  // Exactly the planned keys, never the whole prefix: objects written into
  // the source meanwhile stay, and so do their index rows.
  {
    std::vector<std::string> keys;
    keys.reserve(run->plan.objects.size() + run->plan.markers.size() + 1);
    for (const auto& o : run->plan.objects) keys.push_back(o.key);
    for (const auto& m : run->plan.markers) keys.push_back(m);
    if (r.folder) keys.push_back(r.from);
    auto batch = run_batch(std::move(keys), r.source.concurrency, r.source.client, run->progress, false);
    auto removed = co_await std::move(batch);
    // Part of the source may be gone by now, which is what touched tells the caller.
    if (!removed) co_return stop(TransferStage::Remove, removed.error(), true);
  }
  std::vector<store::DeleteItem> items;
  if (!r.folder) {
    items.push_back(store::DeleteItem{r.from, false});
  } else {
    // Listed again because the source may still hold keys outside the plan, such as new objects or
    // trash left out by skip_trash.
    auto rest_op = listing::list_all(r.from, r.source.client);
    auto rest = co_await std::move(rest_op);
    if (rest) {
      // An empty list means that the folder was checked and nothing is left; no list at all means
      // that the check failed.
      report.left.emplace();
      for (auto& e : *rest) report.left->push_back(std::move(e.path));
    }
    if (report.left && report.left->empty()) {
      items.push_back(store::DeleteItem{r.from, true});
    } else {
      // The folder lives on (or cannot be checked): forget only the objects
      // that went, and let the next index run settle the rest.
      for (const auto& o : run->plan.objects) items.push_back(store::DeleteItem{o.key, false});
      auto report_op = report_unfinished(r.source);
      co_await std::move(report_op);
    }
  }
  auto hook = record_delete(r.source, std::move(items));
  co_await std::move(hook);
  co_return report;
}

}  // namespace

asio::awaitable<TransferOutcome> transfer(TransferRequest request, std::shared_ptr<JobProgress> progress) {
  // The clients are replaced before the request moves into the Run, so the whole transfer works
  // through the recording ones.
  request.source.client = recording_uploads(request.source);
  request.dest.client = recording_uploads(request.dest);
  auto run = std::make_shared<Run>(std::move(request));
  run->progress = progress ? std::move(progress) : std::make_shared<JobProgress>();
  // A folder move killed half way must not leave an index that looks fresh.
  const bool held = run->request.move && run->request.folder;
  // With equal identities both ends share one index, and a single hold covers it.
  const bool two_ends = run->request.source.identity != run->request.dest.identity;
  IndexHoldId source_hold = 0, dest_hold = 0;
  if (held) {
    source_hold = co_await hold_index(run->request.source);
    if (two_ends) dest_hold = co_await hold_index(run->request.dest);
  }
  auto body = transfer_body(run);
  auto outcome = co_await std::move(body);
  if (!outcome) {
    // Either end may hold part of the work now.
    for (const Namespace* ns : {&run->request.source, &run->request.dest}) {
      auto report = report_unfinished(*ns);
      co_await std::move(report);
    }
  }
  if (held) {
    // The hold outlasts the body and the reports above; only a successful outcome asks for
    // restore.
    co_await release_index_hold(run->request.source, source_hold, outcome.has_value());
    if (two_ends) co_await release_index_hold(run->request.dest, dest_hold, outcome.has_value());
  }
  co_return outcome;
}

namespace {

// Narrows the outcome to a job's Result: of a TransferStop only its error is kept, while stage,
// key and count are dropped.
storage::Async<TransferReport> transfer_job(TransferRequest request, std::shared_ptr<JobProgress> progress) {
  auto op = transfer(std::move(request), std::move(progress));
  auto outcome = co_await std::move(op);
  if (!outcome) co_return std::unexpected(std::move(outcome.error().error));
  co_return std::move(*outcome);
}

}  // namespace

Job<TransferReport> start_transfer(TransferRequest request) {
  auto progress = std::make_shared<JobProgress>();
  // The request moves from the closure into the coroutine's own parameter, so it does not depend
  // on how long the closure lives. Progress is shared instead, which lets the caller cancel
  // through the returned job.
  auto join = runtime::spawn([request = std::move(request), progress]() mutable {
    return transfer_job(std::move(request), progress);
  });
  return Job<TransferReport>{progress, std::move(join)};
}

}  // namespace orvo::objects
