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
#include "framework/prompt.h"
#include "framework/task.h"
#include "jobs/browser_jobs.h"
#include "jobs/favorite_jobs.h"
#include "listing/live.h"
#include "log/log.h"
#include "runtime/run_on_core.h"
#include "store/listing_jobs.h"
#include "transfer/move.h"

namespace orvo::browser::operations {

namespace asio = boost::asio;

namespace {

ui::WeakHandle<Browser> weak_of(Browser& b) { return ui::WeakHandle<Browser>(b.shared_from_this()); }

// A file waits for one of its browser's permits, then is copied and its
// source deleted.
asio::awaitable<Result<void>> limited_file_move(std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                                std::string from, std::string to, std::uint64_t size) {
  auto acquire = limit->acquire();
  runtime::Semaphore::Permit permit = co_await std::move(acquire);
  auto op = jobs::rename_or_move(std::move(from), std::move(to), std::move(ns), size);
  co_return co_await std::move(op);
}

void move_task(Browser& b, std::string from, std::string to, std::uint64_t size) {
  ++b.file_moves_in_flight;
  auto job = runtime::run_on_core([limit = b.file_move_limit, ns = transfer_namespace(b), from, to, size]() mutable {
    return limited_file_move(std::move(limit), std::move(ns), std::move(from), std::move(to), size);
  });
  ui::await_reply(weak_of(b), job.take_receiver(),
                  [from = std::move(from), to = std::move(to)](Browser& x, std::optional<Result<void>> answer) {
                    --x.file_moves_in_flight;
                    auto r = runtime::job_result(std::move(answer));
                    std::optional<std::string> message;
                    if (!r) message = transfer::move_failure_text("移动", r.error());
                    finish_move(x, from, to, std::move(message));
                  })
      .detach();
}

asio::awaitable<Result<void>> folder_move_job(std::shared_ptr<transfer::TransferState> state,
                                              std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                              std::string from, std::string to) {
  auto op = transfer::move_between(std::move(state), std::move(limit), std::move(ns), std::move(from), std::move(to));
  co_await std::move(op);
  co_return Result<void>();
}

void start_folder_move(Browser& b, std::string from, std::string to) {
  b.transfers_open = true;
  auto state = std::make_shared<transfer::TransferState>();
  transfer::Transfers& list = *b.transfers;
  // The job is reached only through its state; its end comes back as the
  // list's Moved event.
  auto job = runtime::run_on_core([state, limit = list.limit(), ns = transfer_namespace(b), from, to]() mutable {
    return folder_move_job(std::move(state), std::move(limit), std::move(ns), std::move(from), std::move(to));
  });
  (void)job;
  std::string label = "重命名 " + from;
  list.push(transfer::TransferKind::Move, std::move(label), {}, std::nullopt,
            std::make_pair(std::move(from), std::move(to)), std::move(state));
  transfer::spawn_task(list);
  list.notify();
}

void start_move(Browser& b, std::vector<Entry> entries, const std::string& destination, bool is_rename) {
  for (Entry& e : entries) {
    std::string to = destination;
    if (!is_rename) {
      // The name byte for byte: a move never renames.
      to += e.name;
      if (e.is_dir) to.push_back('/');
    }
    if (e.is_dir) {
      start_folder_move(b, std::move(e.path), std::move(to));
    } else {
      move_task(b, std::move(e.path), std::move(to), e.size);
    }
  }
  b.notify();
}

void move_favorites_task(Browser& b, std::string from, std::string to) {
  auto job = runtime::run_on_core([ns = b.namespace_key, from = std::move(from), to = std::move(to)]() mutable {
    return jobs::move_favorites(std::move(ns), std::move(from), std::move(to));
  });
  ui::await_reply(weak_of(b), job.take_receiver(),
                  [](Browser& x, std::optional<Result<favorites::FavoriteList>> answer) {
                    menus::on_favorites_written(x, runtime::job_result(std::move(answer)), kFavoritesMoveFailed);
                  })
      .detach();
}

// One run at a time per browser, and none while file moves of the browser
// are still in flight: moves that end meanwhile wait and go together into
// the next run, so a drop of many files lists its two folders once at its
// end, not twice per file (those listings would slow the moves themselves).
void refresh_moved_task(Browser& b) {
  if (b.move_refresh_running || b.moves_to_refresh.empty() || b.file_moves_in_flight > 0) return;
  b.move_refresh_running = true;
  MoveRefresh input{b.namespace_id, std::exchange(b.moves_to_refresh, {}), b.operator_, b.database};
  auto job = runtime::run_on_core([input = std::move(input)]() mutable { return jobs::refresh_after_move(std::move(input)); });
  ui::await_reply(weak_of(b), job.take_receiver(),
                  [](Browser& x, std::optional<Result<std::vector<MovedFolder>>> answer) {
                    x.move_refresh_running = false;
                    auto r = runtime::job_result(std::move(answer));
                    if (!r) {
                      data::mark_index_stale(x);
                      x.status_text = shared_text(std::string(kRefreshMovedFailed) + r.error().full());
                    } else {
                      for (auto& f : *r) x.row_cache.insert(f.folder, std::move(f.rows));
                    }
                    data::load_listing(x);
                    x.notify();
                    refresh_moved_task(x);
                  })
      .detach();
}

// `path` with `from` at its start replaced by `to`; others unchanged.
void follow(std::string& path, const std::string& from, const std::string& to) {
  if (path.starts_with(from)) path = to + path.substr(from.size());
}

// A writer job's answer; a failure is logged and the index time lowered.
template <class T>
asio::awaitable<void> index_step(db::Reply<T> reply, const db::Database& db, std::int64_t ns, const char* what) {
  auto r = co_await reply.result();
  if (r) co_return;
  log::warn(kLogTarget, "{}: {}", what, r.error().full());
  auto lower = db_jobs::lower_indexed_at(db, ns);
  auto ignored = co_await lower.result();
  (void)ignored;
}

}  // namespace

objects::Namespace transfer_namespace(const Browser& b) {
  return objects::Namespace{b.operator_, b.namespace_key, {}, std::nullopt};
}

void drop_on_folder(Browser& b, const std::vector<Entry>& dragged, std::string target, QWidget* window) {
  std::vector<Entry> kept = movable_entries(dragged, target);
  if (kept.empty()) return;
  confirm_move(b, std::move(kept), std::move(target), false, window);
}

void confirm_move(Browser& b, std::vector<Entry> entries, std::string destination, bool is_rename, QWidget* window) {
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, std::string(is_rename ? kRenameTitle : kMoveTitle),
                          std::string(kMoveDetail), {std::string(kContinueAnswer), std::string(kCancelAnswer)});
  QPointer<QWidget> win(window);
  const bool had_window = window != nullptr;
  ui::await_reply(weak_of(b), std::move(reply),
                  [entries = std::move(entries), destination = std::move(destination), is_rename, win,
                   had_window](Browser& x, std::optional<std::size_t> answer) mutable {
                    // Only "继续" goes on; "取消", a closed prompt or a window gone move nothing.
                    if (answer != 0u || (had_window && !win)) return;
                    start_move(x, std::move(entries), destination, is_rename);
                  })
      .detach();
}

void finish_move(Browser& b, const std::string& from, const std::string& to, std::optional<std::string> message) {
  b.row_cache.clear();
  if (!message) {
    move_favorites_task(b, from, to);
    if (from.ends_with('/')) {
      follow(b.folder, from, to);
      for (auto& p : b.back_stack) follow(p, from, to);
      for (auto& p : b.forward_stack) follow(p, from, to);
    }
    b.set_status(shared_text(kMoveDone), StatusKind::Info);
  } else {
    data::mark_index_stale(b);
    b.set_status(shared_text(*message), StatusKind::Error);
  }
  b.moves_to_refresh.push_back({from, to, !message});
  refresh_moved_task(b);
}

asio::awaitable<Result<std::vector<MovedFolder>>> refresh_moved_metadata(MoveRefresh in) {
  const bool indexed = in.db && in.ns;
  std::vector<std::string> folders;
  for (const auto& m : in.moves) {
    if (indexed && m.succeeded) {
      auto step = index_step(db_jobs::move_entries(*in.db, *in.ns, m.from, m.to), *in.db, *in.ns,
                             "Move metadata failed");
      co_await std::move(step);
    }
    folders.push_back(model::parent_prefix(m.from));
    folders.push_back(model::parent_prefix(m.to));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());

  std::vector<MovedFolder> out;
  for (const std::string& folder : folders) {
    listing::ListingReceiver rx = listing::spawn_listing(in.client, folder.empty() ? std::string("/") : folder);
    std::vector<Entry> entries;
    for (;;) {
      auto next = rx.next();
      auto batch = co_await std::move(next);
      if (!batch) break;
      if (!*batch) co_return fail(std::move(batch->error()));
      auto& got = **batch;
      entries.insert(entries.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    }
    if (indexed) {
      auto step = index_step(db_jobs::save_listing(*in.db, folder, entries, *in.ns), *in.db, *in.ns,
                             "Move refresh metadata failed");
      co_await std::move(step);
    }
    out.push_back({folder, data::rows_from_cached(std::move(entries))});
  }
  co_return out;
}

}  // namespace orvo::browser::operations
