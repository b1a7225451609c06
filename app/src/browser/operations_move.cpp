// Rename and move: the prompt, the runs of files and folders, and the
// finishing step every moved entry ends in.

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QWidget>

#include "browser/data.h"
#include "browser/menus.h"
#include "browser/operations.h"
#include "failure/text.h"
#include "framework/prompt.h"
#include "framework/task.h"
#include "jobs/browser_jobs.h"
#include "jobs/favorite_jobs.h"
#include "transfer/copy_move.h"
#include "log/log.h"
#include "objects/index_hold.h"
#include "objects/uploads.h"
#include "objects/upkeep.h"
#include "runtime/run_on_core.h"
#include "objects/error.h"
#include "objects/feed.h"
#include "transfer/move.h"

namespace orvo::browser::operations {

namespace asio = boost::asio;

namespace {

// A file waits for one of its browser's permits, then is copied and its
// source deleted.
asio::awaitable<Result<void>> limited_file_move(std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                                std::string from, std::string to, std::uint64_t size) {
  auto acquire = limit->acquire();
  runtime::Semaphore::Permit permit = co_await std::move(acquire);
  objects::Namespace handle = ns;
  auto op = jobs::rename_or_move(from, std::move(to), std::move(ns), size);
  auto moved = co_await std::move(op);
  if (moved) co_return moved;
  // A refused copy tells only its text; when nothing was copied the source
  // is asked for, so that a vanished one is said with the storage's answer.
  const auto* stop = moved.error().find_detail<transfer::MoveFailure>();
  if (!stop || stop->copied > 0 || stop->originals_touched) co_return moved;
  auto head = jobs::read_properties(std::move(from), std::move(handle));
  auto source = co_await std::move(head);
  if (!source && source.error().kind() == ErrorKind::NotFound) co_return fail(std::move(source.error()));
  co_return moved;
}

// The source vanished before or while it was copied.
bool source_gone(const CoreError& e) { return objects::names_nothing(e); }

// A file's failure: a vanished source said as such (the copy count of the
// folder texts would read as though it were still there), others as the
// move reports them.
std::string file_move_failure(const CoreError& e, const std::string& from, bool is_rename) {
  const std::string_view verb = is_rename ? "重命名" : "移动";
  if (source_gone(e)) return failure::text(std::string(verb) + failure::quoted(from.substr(model::parent_prefix(from).size())), e);
  return transfer::move_failure_text("移动", e);
}

void move_task(TransferParts& t, std::string from, std::string to, std::uint64_t size, bool is_rename) {
  ++t.moves.files_in_flight;
  auto job =
      runtime::run_on_core([limit = t.moves.file_limit, ns = transfer_namespace(t.work), from, to, size]() mutable {
        return limited_file_move(std::move(limit), std::move(ns), std::move(from), std::move(to), size);
      });
  t.work.back<MoveEnd>()
      .await(job.take_receiver(),
             [from = std::move(from), to = std::move(to), is_rename](MoveEnd end, std::optional<Result<void>> answer) {
               --end.moves.files_in_flight;
               auto r = runtime::job_result(std::move(answer));
               std::optional<std::string> message;
               if (!r) message = file_move_failure(r.error(), from, is_rename);
               finish_move(std::move(end), from, to, std::move(message));
             })
      .detach();
}

asio::awaitable<Result<void>> folder_move_job(std::shared_ptr<transfer::TransferState> state,
                                              std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                              std::string from, std::string to, objects::Namespace indexed,
                                              HoldSlot hold) {
  // Before the move's first change: a move killed half way leaves the index
  // stale rather than fresh.
  auto take = objects::hold_index(indexed);
  hold->store(co_await std::move(take));
  auto op = transfer::move_between(std::move(state), std::move(limit), std::move(ns), std::move(from), std::move(to));
  co_await std::move(op);
  co_return Result<void>();
}

void start_folder_move(TransferParts& t, std::string from, std::string to) {
  t.layout.transfers_open = true;
  auto state = std::make_shared<transfer::TransferState>();
  transfers::Transfers& list = *t.transfers;
  // The job is reached only through its state; its end comes back as the
  // list's Moved event.
  auto hold = std::make_shared<std::atomic<std::int64_t>>(0);
  t.moves.folders.push_back({from, to, hold});
  auto job = runtime::run_on_core([state, limit = list.limit(), ns = transfer_namespace(t.work), from, to,
                                   indexed = t.work.ns, hold]() mutable {
    return folder_move_job(std::move(state), std::move(limit), std::move(ns), std::move(from), std::move(to),
                           std::move(indexed), std::move(hold));
  });
  (void)job;
  std::string label = "重命名 " + from;
  list.push(transfers::TransferKind::Move, std::move(label), {}, std::nullopt,
            std::make_pair(std::move(from), std::move(to)), std::move(state));
  transfers::spawn_task(list);
  list.notify();
}

void start_move(TransferParts t, std::vector<Entry> entries, const std::string& destination, bool is_rename) {
  for (Entry& e : entries) {
    std::string to = destination;
    if (!is_rename) {
      // The name byte for byte: a move never renames.
      to += e.name;
      if (e.is_dir) to.push_back('/');
    }
    if (e.is_dir) {
      start_folder_move(t, std::move(e.path), std::move(to));
    } else {
      move_task(t, std::move(e.path), std::move(to), e.size, is_rename);
    }
  }
  t.work.host.redraw();
}

void move_favorites_task(const Work& w, std::string from, std::string to) {
  auto job = runtime::run_on_core([ns = w.ns.identity, from = std::move(from), to = std::move(to)]() mutable {
    return jobs::move_favorites(std::move(ns), std::move(from), std::move(to));
  });
  w.back<menus::MenuParts>()
      .await(job.take_receiver(),
             [](menus::MenuParts menu, std::optional<Result<favorites::FavoriteList>> answer) {
               menus::on_favorites_written(menu, runtime::job_result(std::move(answer)), kFavoritesMoveFailed);
             })
      .detach();
}

void refresh_moved_done(MoveEnd m, Result<std::vector<MovedFolder>> r);

// One run at a time per browser, and none while file moves of the browser
// are still in flight: moves that end meanwhile wait and go together into
// the next run, so a drop of many files lists its two folders once at its
// end, not twice per file (those listings would slow the moves themselves).
void refresh_moved_task(MoveEnd& m) {
  if (m.moves.refresh_running || m.moves.to_refresh.empty() || m.moves.files_in_flight > 0) return;
  m.moves.refresh_running = true;
  MoveRefresh input{m.work.ns, m.work.namespace_id, std::exchange(m.moves.to_refresh, {})};
  auto job =
      runtime::run_on_core([input = std::move(input)]() mutable { return refresh_moved_metadata(std::move(input)); });
  m.work.back<MoveEnd>()
      .await(job.take_receiver(),
             [](MoveEnd end, std::optional<Result<std::vector<MovedFolder>>> answer) {
               refresh_moved_done(std::move(end), runtime::job_result(std::move(answer)));
             })
      .detach();
}

// The refreshed folders' rows go into the cache first: the load that
// follows shows them at once.
void refresh_moved_done(MoveEnd m, Result<std::vector<MovedFolder>> r) {
  m.moves.refresh_running = false;
  if (!r) {
    data::mark_index_stale(data::IndexedNamespace(m.work));
    m.work.host.set_status_line(shared_text(std::string(kRefreshMovedFailed) + r.error().full()));
  } else {
    for (auto& f : *r) m.listing.cache.insert(f.folder, std::move(f.rows));
  }
  m.work.host.load_listing();
  m.work.host.redraw();
  refresh_moved_task(m);
}

// `path` with `from` at its start replaced by `to`; others unchanged.
void follow(std::string& path, const std::string& from, const std::string& to) {
  if (path.starts_with(from)) path = to + path.substr(from.size());
}

// A failed index update is logged and the index time lowered.
asio::awaitable<void> index_failed(CoreError error, const objects::Namespace& ns, const char* what) {
  log::warn(kLogTarget, "{}: {}", what, error.full());
  auto lower = objects::mark_stale(ns);
  auto ignored = co_await std::move(lower);
  (void)ignored;
}

}  // namespace

TransferParts::TransferParts(Browser& browser)
    : layout(browser.layout), transfers(browser.transfers), moves(browser.moves), work(browser) {}

MoveEnd::MoveEnd(Browser& browser)
    : moves(browser.moves), listing(browser.listing), folder(browser.folder), history(browser.history),
      work(browser) {}

objects::Namespace transfer_namespace(const Work& w) {
  objects::Namespace ns = w.ns;
  ns.client = objects::recording_uploads(ns);
  // The refresh after a move carries its rows over.
  ns.move_rows_at_end = true;
  return ns;
}

void drop_on_folder(const Work& w, const std::vector<Entry>& dragged, std::string target, QWidget* window) {
  std::vector<Entry> kept = movable_entries(dragged, target);
  if (kept.empty()) return;
  confirm_move(w, std::move(kept), std::move(target), false, window);
}

void confirm_move(const Work& w, std::vector<Entry> entries, std::string destination, bool is_rename,
                  QWidget* window) {
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, std::string(is_rename ? kRenameTitle : kMoveTitle),
                          std::string(kMoveDetail), {std::string(kContinueAnswer), std::string(kCancelAnswer)});
  QPointer<QWidget> win(window);
  const bool had_window = window != nullptr;
  w.back<TransferParts>()
      .await(std::move(reply),
             [entries = std::move(entries), destination = std::move(destination), is_rename, win, had_window](
                 TransferParts t, std::optional<std::size_t> answer) mutable {
               // Only "继续" goes on; "取消", a closed prompt or a window gone move nothing.
               if (answer != 0u || (had_window && !win)) return;
               start_move(std::move(t), std::move(entries), destination, is_rename);
             })
      .detach();
}

void finish_move(MoveEnd m, const std::string& from, const std::string& to, std::optional<std::string> message) {
  m.listing.cache.clear();
  if (!message) {
    move_favorites_task(m.work, from, to);
    if (from.ends_with('/')) {
      follow(m.folder, from, to);
      for (auto& p : m.history.back) follow(p, from, to);
      for (auto& p : m.history.forward) follow(p, from, to);
    }
    m.work.host.set_status(shared_text(kMoveDone), StatusKind::Info);
  } else {
    data::mark_index_stale(data::IndexedNamespace(m.work));
    m.work.host.set_status(shared_text(*message), StatusKind::Error);
  }
  HoldSlot hold;
  const auto running = std::find_if(m.moves.folders.begin(), m.moves.folders.end(),
                                    [&](const RunningMove& r) { return r.from == from && r.to == to; });
  if (running != m.moves.folders.end()) {
    hold = std::move(running->hold);
    m.moves.folders.erase(running);
  }
  m.moves.to_refresh.push_back({from, to, !message, std::move(hold)});
  refresh_moved_task(m);
}

asio::awaitable<Result<std::vector<MovedFolder>>> refresh_moved_metadata(MoveRefresh in) {
  const bool indexed = in.ns.db && in.ns_id;
  std::vector<std::string> folders;
  for (const auto& m : in.moves) {
    bool restore = m.succeeded;
    if (indexed && m.succeeded) {
      auto moved_op = objects::record_move(in.ns, m.from, m.to);
      auto moved = co_await std::move(moved_op);
      if (!moved) {
        restore = false;
        auto step = index_failed(std::move(moved.error()), in.ns, "Move metadata failed");
        co_await std::move(step);
      }
    }
    if (m.hold) {
      auto release = objects::release_index_hold(in.ns, m.hold->load(), restore);
      co_await std::move(release);
    }
    folders.push_back(model::parent_prefix(m.from));
    folders.push_back(model::parent_prefix(m.to));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  std::vector<MovedFolder> out;
  objects::Namespace listed_ns = in.ns;
  if (!indexed) listed_ns.db.reset();
  for (const std::string& folder : folders) {
    objects::FolderFeed feed = objects::open_folder(listed_ns, folder, objects::FeedOptions{.snapshot = false});
    std::vector<Entry> entries;
    for (;;) {
      auto next = feed.next();
      std::optional<objects::FeedItem> item = co_await std::move(next);
      if (!item) break;
      if (auto* error = std::get_if<CoreError>(&*item)) co_return fail(std::move(*error));
      if (auto* batch = std::get_if<objects::LiveBatch>(&*item)) {
        entries.insert(entries.end(), std::make_move_iterator(batch->entries.begin()),
                       std::make_move_iterator(batch->entries.end()));
      } else if (auto* saved = std::get_if<objects::WrittenBack>(&*item); saved && !saved->result) {
        auto step = index_failed(std::move(saved->result.error()), in.ns, "Move refresh metadata failed");
        co_await std::move(step);
      }
    }
    out.push_back({folder, data::rows_from_cached(std::move(entries))});
  }
  co_return out;
}

}  // namespace orvo::browser::operations
