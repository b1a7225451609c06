/*
 * Keeps the list of uploads, downloads and moves and follows their progress. An upload or download
 * request is first expanded or planned on the core runtime; the answer adds a row and starts a
 * detached job per item. Job and row share one TransferState, through which the job reports bytes
 * and outcome and the list asks it to cancel. A single repeating refresh timer polls these states,
 * samples speeds and emits one-time events for ended jobs, and stops itself when no job is active.
 */
#include "transfers/transfers.h"

#include <algorithm>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "framework/task.h"
#include "log/log.h"
#include "objects/failure.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"
#include "transfer/download.h"
#include "transfer/jobs.h"
#include "transfer/local_file.h"
#include "transfer/move.h"
#include "transfer/upload.h"

namespace orvo::transfers {
namespace {

namespace asio = boost::asio;

// A job runs detached on the core runtime: the list keeps no handle of it
// and controls it only through its state.
void start_job(asio::awaitable<void> job) {
  // The strand keeps the handlers of one job from running at the same time, even if several
  // threads serve the executor.
  asio::co_spawn(asio::make_strand(runtime::core_runtime().executor()), std::move(job), asio::detached);
}

// An empty optional means the work ended without an answer; it becomes an ordinary failure, so the
// caller has one error path.
template <class T>
Result<T> answer_of(std::optional<Result<T>> value) {
  if (!value) return fail(runtime::kJobCancelled);
  return std::move(*value);
}

std::string file_name_text(const std::filesystem::path& p) {
  if (!p.has_filename()) return {};
  return detail::lossy_text(p.filename().native());
}

}  // namespace

// Only the last path part decides, and a trailing slash marks a folder: "photos/2024/" is looked
// up as "2024" with dir true, "docs/a.txt" as "a.txt" with dir false.
file_icon::IconKind row_icon(std::string_view name) {
  const bool dir = name.ends_with('/');
  std::string_view trimmed = name;
  while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const auto slash = trimmed.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  return file_icon::kind_for(last, dir);
}

bool object_gone(TransferKind kind, const TransferOutcome& outcome) {
  if (kind != TransferKind::Download || outcome.code != TransferOutcome::Code::Failed || !outcome.error) return false;
  // A service error code outranks the HTTP status, so a 404 whose code names something other than
  // the key does not count as a missing object.
  if (auto code = objects::s3_code(*outcome.error)) return *code == "NoSuchKey";
  auto status = objects::http_status(*outcome.error);
  return status && *status == 404;
}

Transfers::Transfers()
    : limit_(std::make_shared<runtime::Semaphore>(kRunningJobs)),
      list_state_(std::make_shared<ui::ListState>(0, kRowHeight)) {}

std::uint64_t Transfers::push(TransferKind kind, std::string name, std::string folder,
                              std::optional<std::filesystem::path> local_path,
                              std::optional<std::pair<std::string, std::string>> move_pair,
                              std::shared_ptr<TransferState> state) {
  TransferJob job;
  // Must precede the moves below, which empty both `name` and `move_pair`.
  job.icon_kind = move_pair ? file_icon::IconKind::Folder : row_icon(name);
  job.name = std::make_shared<const std::string>(std::move(name));
  job.folder = std::move(folder);
  job.local_path = std::move(local_path);
  job.move_pair = std::move(move_pair);
  job.kind = kind;
  job.id = ++next_id_;
  job.state = std::move(state);
  // The first speed sample measures from here.
  job.sample_time = ui::clock().now();
  // The panel's list state follows the row count when it next lays out:
  // one resize per batch, not one per row.
  jobs_.push_back(std::move(job));
  return next_id_;
}

void Transfers::upload(objects::Namespace ns, std::vector<std::filesystem::path> paths, std::string folder) {
  // Only a weak handle goes along, so pending work does not keep the list alive.
  // shared_from_this() requires the list to be owned by a shared_ptr already.
  upload_start_task(ui::WeakHandle<Transfers>(shared_from_this()), std::move(ns), std::move(paths),
                    std::move(folder));
}

void Transfers::download(objects::Namespace ns, std::vector<Entry> entries, std::filesystem::path destination) {
  download_start_task(ui::WeakHandle<Transfers>(shared_from_this()), std::move(ns), std::move(entries),
                      std::move(destination));
}

namespace {

// Applies a start task's items to the list while it lives: one row and one
// job each (`add`), then the refresh task. A failed expansion or plan is
// one warning line and no row.
template <class Item, class Add>
void add_when_ready(ui::WeakHandle<Transfers> list, runtime::JobReply<std::vector<Item>> reply, const char* what,
                    Add add) {
  ui::await_reply(std::move(list), reply.take_receiver(),
                  [what, add = std::move(add)](Transfers& l, std::optional<Result<std::vector<Item>>> value) mutable {
                    auto items = answer_of(std::move(value));
                    if (!items) {
                      log::warn(kLogTarget, "{} failed: {}", what, items.error().full());
                      return;
                    }
                    for (auto& item : *items) add(l, std::move(item));
                    // Does nothing if the timer already runs, so a second batch simply joins it.
                    // The single notify after the loop redraws once for the whole batch.
                    spawn_task(l);
                    l.notify();
                  })
      .detach();
}

}  // namespace

void upload_start_task(ui::WeakHandle<Transfers> list, objects::Namespace ns,
                       std::vector<std::filesystem::path> paths, std::string folder) {
  auto reply = runtime::run_on_core([paths = std::move(paths), folder = std::move(folder)]() mutable {
    return jobs::collect_upload_items(std::move(paths), std::move(folder));
  });
  add_when_ready(std::move(list), std::move(reply), "upload expansion", [ns = std::move(ns)](Transfers& l, UploadItem item) {
    // Shared by the job and its row, so it stays valid for whichever of them lasts longer.
    auto state = std::make_shared<TransferState>(item.size);
    std::string folder = parent_prefix(item.key);
    start_job(transfer::upload(state, l.limit(), ns, item.local_path, item.key));
    l.push(TransferKind::Upload, std::move(item.key), std::move(folder), std::nullopt, std::nullopt, std::move(state));
  });
}

void download_start_task(ui::WeakHandle<Transfers> list, objects::Namespace ns, std::vector<Entry> entries,
                         std::filesystem::path destination) {
  // `ns` is copied into this closure because the one below needs it too, once per planned item.
  auto reply = runtime::run_on_core([ns, entries = std::move(entries), destination = std::move(destination)]() mutable {
    return jobs::plan_download(std::move(ns), std::move(entries), std::move(destination));
  });
  add_when_ready(std::move(list), std::move(reply), "download planning",
                 [ns = std::move(ns)](Transfers& l, DownloadItem item) {
                   auto state = std::make_shared<TransferState>(item.size);
                   // Target, name and folder are taken before `item` is moved into the job.
                   std::filesystem::path target = item.local_path;
                   std::string name = file_name_text(target);
                   std::string folder = parent_prefix(item.key);
                   start_job(transfer::download(state, l.limit(), ns, std::move(item)));
                   l.push(TransferKind::Download, std::move(name), std::move(folder), std::move(target), std::nullopt,
                          std::move(state));
                 });
}

ui::TimerHandle refresh_task(ui::WeakHandle<Transfers> list) {
  return ui::timers().start(kRefreshInterval, [list = std::move(list)] {
    bool active = false;
    // A list that is gone ends its task.
    list.update([&](Transfers& l) { active = l.refresh(); });
    return active;
  });
}

// refreshing_ allows one timer at a time; refresh() clears it when nothing is active, so the next
// batch starts a new one.
void spawn_task(Transfers& list) {
  if (list.refreshing_) return;
  list.refreshing_ = true;
  list.refresh_task_ = refresh_task(ui::WeakHandle<Transfers>(list.shared_from_this()));
}

void emit_event(Transfers& list, TransferEvent event) { list.events_.emit(std::move(event)); }

// Walks all jobs once, sampling the active ones and collecting what the newly ended ones have to
// report. Events go out only after the loop, so a handler that adds or clears jobs cannot
// invalidate the iteration.
bool Transfers::refresh() {
  const auto now = ui::clock().now();
  bool active = false;
  std::vector<TransferEvent::Uploaded> groups;
  // A large folder upload ends in one tick: find each group by its folder.
  std::unordered_map<std::string_view, std::size_t> group_of;
  // Equal to groups.size() only while there is no group, which the test below relies on before
  // indexing.
  std::size_t last_group = 0;
  std::vector<TransferEvent::Moved> moves;
  std::vector<std::string> gone;
  for (TransferJob& job : jobs_) {
    const TransferOutcome outcome = job.state->outcome();
    if (!outcome.is_final()) {
      active = true;
      const double elapsed =
          now > job.sample_time ? std::chrono::duration<double>(now - job.sample_time).count() : 0.0;
      // Too short a span is skipped without moving the sample point, so it keeps growing over
      // later ticks until it is long enough.
      if (elapsed < kSampleSeconds) continue;
      const std::uint64_t done = job.state->bytes_done.load();
      // The comparison prevents unsigned wrap-around if the byte count has gone back; that span
      // counts as 0.
      const double rate = static_cast<double>(done > job.sample_bytes ? done - job.sample_bytes : 0) / elapsed;
      // The first rate is taken as it is; later ones are blended with the previous speed to smooth
      // jumps.
      job.speed = job.speed == 0.0 ? rate : kSpeedWeight * rate + (1 - kSpeedWeight) * job.speed;
      job.sample_time = now;
      job.sample_bytes = done;
      continue;
    }
    // Each ended job reports once, although its row may stay for many more ticks.
    if (job.handled) continue;
    job.handled = true;
    if (outcome.code == TransferOutcome::Code::Done && job.kind == TransferKind::Upload) {
      // A folder's files are usually listed together: try the last group first.
      if (last_group == groups.size() || groups[last_group].folder != job.folder) {
        // The keys are views into the jobs' own folder strings, which stay put during the loop.
        // Views into `groups` would not do, as that vector reallocates.
        auto [at, added] = group_of.try_emplace(job.folder, groups.size());
        if (added) groups.push_back({job.folder, {}});
        last_group = at->second;
      }
      groups[last_group].files.emplace_back(*job.name, job.state->bytes_total.load());
    }
    // Several missing objects in one folder lead to one event for it in this tick.
    if (object_gone(job.kind, outcome) && std::find(gone.begin(), gone.end(), job.folder) == gone.end()) {
      gone.push_back(job.folder);
    }
    if (job.move_pair) {
      // Stays empty for a move that succeeded.
      std::optional<std::string> message;
      if (outcome.code == TransferOutcome::Code::Cancelled) {
        std::string item = job.state->current_item();
        message = item.empty() ? std::string(kMoveCancelled) : std::move(item);
      } else if (outcome.code == TransferOutcome::Code::Failed) {
        message = outcome.failure;
      }
      moves.push_back({std::move(message), job.move_pair->first, job.move_pair->second});
    }
  }
  for (auto& g : groups) emit_event(*this, {std::move(g)});
  for (auto& m : moves) emit_event(*this, {std::move(m)});
  for (auto& f : gone) emit_event(*this, {TransferEvent::Gone{std::move(f)}});
  if (!active) refreshing_ = false;
  notify();
  return active;
}

// Only raises a flag for the job to act on; the row changes once the job reports a final outcome.
// An unknown id cancels nothing.
void Transfers::cancel_one(std::uint64_t id) {
  auto job = std::find_if(jobs_.begin(), jobs_.end(), [&](const TransferJob& j) { return j.id == id; });
  if (job != jobs_.end()) job->state->cancel.store(true);
  notify();
}

void Transfers::cancel_all() {
  for (TransferJob& job : jobs_) job.state->cancel.store(true);
  notify();
}

void Transfers::clear_finished() {
  // A job that ended since the last tick is not `handled` yet and stays, or its event would be
  // lost with the row.
  std::erase_if(jobs_, [](const TransferJob& j) { return j.handled && j.state->outcome().is_final(); });
  notify();
}

}  // namespace orvo::transfers
