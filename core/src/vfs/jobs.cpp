/*
 * Runs numbered steps on a bounded set of workers, and builds batched deletion on top of that.
 * run_batch splits keys into objects and folder markers and feeds each group to delete_chunks,
 * which cuts it into chunks and makes each chunk one step of run_steps. Workers share a StepRun,
 * while cancellation and counts travel through JobProgress. Each group must succeed before the
 * next begins.
 */
#include "vfs/jobs.h"

#include <algorithm>
#include <optional>

#include "vfs/error.h"

namespace orvo::vfs::jobs {

namespace asio = boost::asio;

std::vector<std::string> JobProgress::trash_receipts() const {
  // Returns a copy made under the lock, so the caller can read it while the job keeps appending.
  std::lock_guard lock(mu_);
  return trash_;
}

void JobProgress::add_trash_receipt(std::string workspace_path) {
  std::lock_guard lock(mu_);
  trash_.push_back(std::move(workspace_path));
}

bool is_cancelled(const CoreError& error) {
  const VfsError* v = as_vfs_error(error);
  return v != nullptr && v->kind == VfsError::Kind::Cancelled;
}

std::size_t delete_chunk_size(const storage::Capabilities& caps) {
  // A declared limit of 0 also gives 1: delete_chunks advances by this size and would loop forever
  // on zero. A limit of 1000 gives 32, a limit of 10 gives 10.
  if (!caps.batch_delete_max || *caps.batch_delete_max == 0) return 1;
  return std::min<std::size_t>(*caps.batch_delete_max, 32);
}

namespace {

using Step = std::function<asio::awaitable<Result<void>>(std::size_t)>;

struct StepRun {
  std::size_t count = 0;
  Step step;
  std::shared_ptr<JobProgress> progress;
  // The next index to hand out; being atomic, it gives no index to two workers. It ends above
  // `count`, because each worker draws one index too many before it stops.
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::optional<CoreError> error;  // under mu
};

asio::awaitable<bool> step_worker(std::shared_ptr<StepRun> run) {
  for (;;) {
    const std::size_t i = run->next++;
    if (i >= run->count) co_return true;
    // After a cancel the remaining indices are drawn but not run, so the worker still ends
    // normally.
    if (run->progress->cancelled()) continue;
    auto r = co_await run->step(i);
    // A step's own Cancelled is not kept as an error; run_steps reports cancellation from the flag
    // instead.
    if (!r && !is_cancelled(r.error())) {
      std::lock_guard lock(run->mu);
      if (!run->error) run->error = r.error();
    }
  }
}

asio::awaitable<Result<void>> delete_chunk(storage::StorageClient client, std::vector<std::string> keys,
                                           std::shared_ptr<JobProgress> progress, bool counting) {
  // Taken before the keys are moved away; `done` rises only once the whole chunk has succeeded.
  const std::size_t n = keys.size();
  auto op = client.remove_paths(std::move(keys));
  auto r = co_await std::move(op);
  if (!r) co_return r;
  if (counting) progress->done.fetch_add(n);
  co_return Result<void>();
}

bool is_marker(const std::string& key) { return !key.empty() && key.back() == '/'; }

std::size_t level_of(const std::string& key) { return static_cast<std::size_t>(std::count(key.begin(), key.end(), '/')); }

}  // namespace

asio::awaitable<Result<void>> run_steps(std::size_t count, unsigned limit, Step step,
                                        std::shared_ptr<JobProgress> progress) {
  auto run = std::make_shared<StepRun>();
  run->count = count;
  run->step = std::move(step);
  run->progress = progress;
  {
    // A limit of 0 still gets one worker, and there are never more workers than steps: limit 8
    // with 3 steps starts 3, and no steps start none.
    const std::size_t workers_n = std::min<std::size_t>(std::max(limit, 1u), count);
    std::vector<runtime::Task<bool>> workers;
    workers.reserve(workers_n);
    for (std::size_t w = 0; w < workers_n; ++w) {
      workers.push_back(runtime::spawn([run]() { return step_worker(run); }));
    }
    // Waiting for every worker is what allows `error` to be read below without the mutex.
    for (auto& w : workers) co_await w.result();
  }
  // A real failure is reported as such even when a cancel came too.
  if (run->error) co_return std::unexpected(*run->error);
  // A cancel that arrives after the last step has run still yields Cancelled, even though all the
  // work was done.
  if (progress->cancelled()) co_return fail(VfsError::Kind::Cancelled);
  co_return Result<void>();
}

storage::Async<void> delete_chunks(std::vector<std::string> keys, unsigned limit, storage::StorageClient client,
                                   std::shared_ptr<JobProgress> progress, bool counting) {
  const std::size_t size = delete_chunk_size(client.capabilities());
  auto chunks = std::make_shared<std::vector<std::vector<std::string>>>();
  for (std::size_t i = 0; i < keys.size(); i += size) {
    const auto end = std::min(keys.size(), i + size);
    chunks->emplace_back(std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(i)),
                         std::make_move_iterator(keys.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  // The step owns the chunk list through a shared pointer, and each deletion gets its own copy of
  // its keys.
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
    // A cancel also comes back as an error here, so no marker is deleted after one.
    if (!r) co_return r;
  }
  std::stable_sort(markers.begin(), markers.end(),
                   [](const std::string& a, const std::string& b) { return level_of(a) > level_of(b); });
  // Each pass takes one run of equal depth. Markers "a/", "a/b/" and "c/d/" sort to "a/b/",
  // "c/d/", "a/", so the first group holds the two at level 2 and the second holds "a/".
  for (std::size_t i = 0; i < markers.size();) {
    std::size_t j = i;
    while (j < markers.size() && level_of(markers[j]) == level_of(markers[i])) ++j;
    std::vector<std::string> group(std::make_move_iterator(markers.begin() + static_cast<std::ptrdiff_t>(i)),
                                   std::make_move_iterator(markers.begin() + static_cast<std::ptrdiff_t>(j)));
    auto op = delete_chunks(std::move(group), limit, client, progress, counting);
    auto r = co_await std::move(op);
    if (!r) co_return r;
    i = j;
  }
  co_return Result<void>();
}

}  // namespace orvo::vfs::jobs
