/*
 * Moves one object or a folder inside a storage by copying first and removing last. copy_or_move
 * refuses an occupied destination, lists a folder, lets plan_copy turn the listing into steps, and
 * spreads the copy steps over workers that share one CopyRun. The source is touched only once each
 * copy step is marked done, so a failure or cancel while copying leaves the originals whole;
 * destinations already written stay. Failures after planning go through move_failure, which
 * records how many copies finished and whether removal had begun.
 */
#include "storage/copy_move.h"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "listing/live.h"
#include "runtime/runtime.h"
#include "storage/objects.h"

namespace orvo::storage {

namespace asio = boost::asio;

// A trailing slash marks a folder: "a/" to "b/" turns "a/x/y" into "b/x/y". An object path moves
// only when it equals `from` exactly.
std::optional<std::string> rebase_path(std::string_view from, std::string_view to, std::string_view path) {
  if (from.empty() || to.empty() || from == to) return std::nullopt;
  if (from.ends_with('/')) {
    // "a/" to "a/b/" is refused, because the copies would land under the folder that is then
    // removed.
    if (!to.ends_with('/') || to.starts_with(from) || !path.starts_with(from)) return std::nullopt;
    return std::string(to) + std::string(path.substr(from.size()));
  }
  if (path != from || to.ends_with('/')) return std::nullopt;
  return std::string(to);
}

Result<std::vector<CopyStep>> plan_copy(const std::vector<ListedObject>& objects, std::string_view from,
                                        std::string_view to, bool is_dir) {
  // Rebasing the source itself tests the pair alone, so an invalid move fails before any step
  // exists.
  if (!rebase_path(from, to, from)) return fail("source and destination must differ");
  std::vector<CopyStep> plan;
  RemoveStep remove;
  if (is_dir) {
    for (const auto& o : objects) {
      auto dest = rebase_path(from, to, o.path);
      if (!dest) continue;
      plan.emplace_back(CopyObjectStep{o.path, std::move(*dest), o.size});
      remove.sources.push_back(o.path);
    }
    // An empty folder therefore still yields a remove step holding `from`, and a `from` already
    // listed isn't added twice.
    if (std::find(remove.sources.begin(), remove.sources.end(), from) == remove.sources.end()) {
      remove.sources.emplace_back(from);
    }
  } else {
    plan.emplace_back(CopyObjectStep{std::string(from), std::string(to), objects.empty() ? 0 : objects.front().size});
    remove.sources.emplace_back(from);
  }
  plan.emplace_back(std::move(remove));
  return plan;
}

namespace {

CoreError move_failure(std::string message, std::size_t copied, bool touched) {
  // The message is copied here, since the next line moves it into the detail.
  CoreError e(message);
  return std::move(e).with_detail(MoveFailure{std::move(message), copied, touched});
}

Async<void> copy_one(const StorageClient& client, const CopyObjectStep& step) {
  if (client.capabilities().server_side_copy) {
    co_return co_await client.copy(step.from, step.to, step.size);
  }
  auto bytes = co_await client.get(step.from);
  if (!bytes) co_return std::unexpected(bytes.error());
  auto data = std::make_shared<const std::string>(std::move(*bytes));
  http::Body body{data, *data};
  auto put = co_await client.put(step.to, std::move(body));
  if (!put) co_return std::unexpected(put.error());
  co_return Result<void>();
}

struct CopyRun {
  std::vector<CopyObjectStep> steps;
  std::shared_ptr<CopyProgress> progress;
  std::atomic<std::size_t> next{0};
  // Set on failure or cancel. Workers read it between objects, so copies already in flight run to
  // their end.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<char> done;                                  // under mutex
  std::optional<std::pair<std::size_t, CoreError>> error;  // the first failed step
  bool cancelled = false;
};

asio::awaitable<bool> copy_worker(StorageClient client, std::shared_ptr<CopyRun> run) {
  while (!run->stop.load()) {
    if (run->progress && run->progress->cancelled()) {
      std::lock_guard lock(run->mutex);
      run->cancelled = true;
      run->stop = true;
      break;
    }
    // The atomic increment gives each step to one worker; an index past the end means nothing is
    // left to take.
    const std::size_t i = run->next++;
    if (i >= run->steps.size()) break;
    auto r = co_await copy_one(client, run->steps[i]);
    // Locked only after the await, so the mutex is never held while the coroutine is suspended.
    std::lock_guard lock(run->mutex);
    if (!r) {
      // Several workers can fail before they see `stop`. The lowest index wins: failures at step 5
      // and then step 2 report step 2.
      if (!run->error || run->error->first > i) run->error.emplace(i, r.error());
      run->stop = true;
      break;
    }
    run->done[i] = 1;
    if (run->progress) run->progress->add_done(run->steps[i].size);
  }
  co_return true;
}

}  // namespace

Async<MoveReport> copy_or_move(StorageClient client, std::string from, std::string to, bool is_dir,
                               std::shared_ptr<CopyProgress> progress) {
  auto occupied = co_await exists(to, client, is_dir);
  if (!occupied) co_return std::unexpected(occupied.error());
  if (*occupied) co_return fail("目标已存在");

  std::vector<ListedObject> objects;
  std::vector<std::string> markers;
  if (is_dir) {
    // Markers too: they are taken away with the objects, and only they.
    auto listed = co_await listing::list_all(from, client);
    if (!listed) co_return std::unexpected(listed.error());
    for (auto& e : *listed) {
      if (e.is_dir) {
        markers.push_back(std::move(e.path));
      } else {
        objects.push_back(ListedObject{std::move(e.path), e.size});
      }
    }
  }
  auto plan = plan_copy(objects, from, to, is_dir);
  if (!plan) co_return std::unexpected(plan.error());

  auto run = std::make_shared<CopyRun>();
  run->progress = progress;
  RemoveStep remove;
  for (auto& step : *plan) {
    if (auto* c = std::get_if<CopyObjectStep>(&step)) {
      run->steps.push_back(std::move(*c));
    } else {
      remove = std::move(std::get<RemoveStep>(step));
    }
  }
  run->done.assign(run->steps.size(), 0);
  if (progress) {
    std::uint64_t total = 0;
    for (const auto& s : run->steps) total += s.size;
    progress->set_total(total);
  }

  {
    std::vector<runtime::Task<bool>> workers;
    // Three steps get three workers, twenty get kCopiesInFlight. An empty folder gets one, which
    // still looks for a cancel.
    const int n = static_cast<int>(std::min<std::size_t>(kCopiesInFlight, std::max<std::size_t>(run->steps.size(), 1)));
    for (int w = 0; w < n; ++w) {
      workers.push_back(runtime::spawn([client, run]() { return copy_worker(client, run); }));
    }
    // All workers must have ended before `done` and `error` are read below without the mutex.
    for (auto& w : workers) co_await w.result();
  }

  MoveReport report;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < run->steps.size(); ++i) {
    if (run->done[i]) {
      ++copied;
      report.written.push_back(run->steps[i].to);
    }
  }
  if (run->error) {
    const auto& failed = run->steps[run->error->first];
    co_return std::unexpected(
        move_failure(fmt::format("复制「{}」失败：{}", failed.from, run->error->second.full()), copied, false));
  }
  // The last test catches a cancel that came after the final copy, while the source is still
  // untouched.
  if (run->cancelled || copied < run->steps.size() || (progress && progress->cancelled())) {
    co_return std::unexpected(move_failure("已取消", copied, false));
  }

  if (!is_dir) {
    auto removed = co_await client.remove(from);
    if (!removed) {
      co_return std::unexpected(move_failure(fmt::format("删除原文件失败：{}", removed.error().full()), copied, true));
    }
    co_return report;
  }
  // Done before the removal, so the destination folder exists even when there was no object to
  // copy.
  auto made = co_await client.create_dir(to);
  if (!made) {
    co_return std::unexpected(
        move_failure(fmt::format("创建目标文件夹失败：{}", made.error().full()), copied, false));
  }
  // Exactly the copied objects, the source's own marker and the markers
  // listed below it: what was written there meanwhile stays.
  std::vector<std::string> gone = std::move(remove.sources);
  for (auto& m : markers) gone.push_back(std::move(m));
  auto removed = co_await client.remove_paths(std::move(gone));
  if (!removed) {
    co_return std::unexpected(
        move_failure(fmt::format("删除原文件夹失败：{}", removed.error().full()), copied, true));
  }
  // A failed listing doesn't fail the move: `left` stays none, which differs from an empty list,
  // meaning nothing remains.
  auto rest = co_await listing::list_all(from, client);
  if (rest) {
    report.left.emplace();
    for (auto& e : *rest) report.left->push_back(std::move(e.path));
  }
  co_return report;
}

}  // namespace orvo::storage
