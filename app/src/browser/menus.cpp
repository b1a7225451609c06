/*
 * Turns menu choices into changes of the browser's panels and into background work whose answers
 * come back later. A task copies what it needs into a job, then awaits the reply through a weak
 * handle that hands the continuation a fresh `MenuParts`, so no reference to the browser is held
 * while the job runs. Property readings share the panel's `generation` and `text`:
 * `show_properties` bumps the first and fills the second before starting a reading, and
 * `apply_reading` checks both before it writes. Failures end up as text in the panel or the status
 * line, followed by a redraw.
 */
#include "browser/menus.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include "browser/data.h"
#include "failure/text.h"
#include "favorites/favorites.h"
#include "format/format.h"
#include "framework/task.h"
#include "jobs/browser_jobs.h"
#include "jobs/favorite_jobs.h"
#include "runtime/oneshot.h"
#include "runtime/run_on_core.h"
#include "store/listing_jobs.h"

namespace orvo::browser::menus {

namespace {

// Applies a reading's answer to the panel unless a newer request or a
// closing overtook it.
template <class T, class Text>
void apply_reading(PropertiesPanel& panel, BrowserHost& host, std::uint64_t generation, Result<T> r,
                   std::string_view action, Text text) {
  // Two checks, because closing the panel clears `text` but leaves `generation` alone. If A is
  // opened as generation 5 and B as 6, A's late answer still carries 5 and is dropped; an answer
  // arriving after a close finds `text` null.
  if (panel.generation != generation || !panel.text) return;
  if (r) {
    panel.text = shared_text(text(*r));
  } else {
    panel.text = shared_text(failure::text(action, r.error()));
  }
  host.redraw();
}

// `path` is copied into both the job and the continuation, since each may run after this call has
// returned.
void properties_task(const Work& w, std::string path, std::uint64_t generation) {
  auto job = runtime::run_on_core([path, ns = w.ns] { return jobs::read_properties(path, ns); });
  w.back<MenuParts>()
      .await(job.take_receiver(),
             [path, generation](MenuParts menu, std::optional<Result<objects::Properties>> answer) {
               apply_reading(menu.properties_panel, menu.host, generation, runtime::job_result(std::move(answer)),
                             "读取" + failure::quoted(path) + "的属性",
                             [&](const objects::Properties& m) { return file_properties_text(path, m); });
             })
      .detach();
}

// Dereferences both the database and the namespace id, so it may be called only for an indexed
// connection; `show_properties` tests `indexed()` first.
void folder_size_task(const Work& w, std::string path, std::uint64_t generation) {
  auto reply = db_jobs::folder_totals_of_folder(*w.ns.db, *w.namespace_id, path);
  // The database job reports through a callback while `await` takes a receiver; the oneshot
  // channel joins the two.
  auto channel = runtime::oneshot<Result<store::FolderTotalsReport>>();
  reply.on_ready([tx = std::move(channel.first)](Result<store::FolderTotalsReport> r) mutable {
    tx.send(std::move(r));
  });
  w.back<MenuParts>()
      .await(std::move(channel.second),
             [path, generation](MenuParts menu, std::optional<Result<store::FolderTotalsReport>> answer) {
               // An empty answer means that no result came through the channel. It becomes an
               // error so that the panel leaves its "reading" text.
               Result<store::FolderTotalsReport> r =
                   answer ? std::move(*answer) : Result<store::FolderTotalsReport>(fail(db::kReaderStopped));
               apply_reading(menu.properties_panel, menu.host, generation, std::move(r),
                             "读取" + failure::quoted(path) + "的大小",
                             [&](const store::FolderTotalsReport& t) { return folder_properties_text(path, t); });
             })
      .detach();
}

}  // namespace

// A missing value leaves its line in place: no modification time gives an empty third line, and no
// ETag gives the label with nothing after it. The order of the lines therefore stays the same for
// every file.
std::string file_properties_text(const std::string& path, const objects::Properties& m) {
  std::string out = path;
  out += "\n" + format::human_size(m.size);
  out += "\n" + (m.modified ? format::local_datetime(*m.modified) : std::string());
  out += "\n类型：" + m.content_type.value_or("");
  out += "\nETag：" + m.etag.value_or("");
  out += "\n存储级别：" + m.storage_class.value_or("");
  return out;
}

// The partial mark precedes the size when the totals are inexact or still pending. A negative byte
// count is raised to 0 before the cast, as -1 would otherwise turn into an enormous unsigned size.
std::string folder_properties_text(const std::string& path, const store::FolderTotalsReport& t) {
  std::string out = path;
  out += "\n";
  if (!t.totals_exact || t.pending) out += kPartial;
  out += format::human_size(static_cast<std::uint64_t>(std::max<std::int64_t>(t.bytes, 0)));
  out += "\n" + std::to_string(t.files) + " 个文件 · " + std::to_string(t.folders) + " 个文件夹";
  return out;
}

// The browser is passed last as the `BrowserHost`. The members are references into it, so the
// parts must not be kept beyond the browser's life.
MenuParts::MenuParts(Browser& browser)
    : MenuParts(browser.context_menu, browser.properties_panel, browser.status, browser.folder, browser.namespace_key,
                browser) {}

MenuParts::MenuParts(std::optional<ContextMenu>& context_menu, PropertiesPanel& properties_panel, Status& status,
                     const std::string& folder, const std::string& namespace_key, BrowserHost& host)
    : context_menu(context_menu),
      properties_panel(properties_panel),
      status(status),
      folder(folder),
      namespace_key(namespace_key),
      host(host) {}

PropertiesReading::PropertiesReading(Browser& browser) : panel(browser.properties_panel), work(browser) {}

// Success changes nothing in the menu's own state and only emits the event; the status text and
// the redraw belong to the failure path.
void on_favorites_written(MenuParts menu, Result<favorites::FavoriteList> written, std::string_view failed) {
  if (written) {
    menu.host.emit_event(BrowserEvent{BrowserEvent::FavoritesChanged{}});
    return;
  }
  menu.status.text = shared_text(std::string(failed) + written.error().full());
  menu.host.redraw();
}

void toggle_favorite_task(const Work& w, const Entry& entry) {
  // The favourite is built here, before the job starts, so the job does not depend on the caller's
  // `entry`.
  auto job = runtime::run_on_core([f = favorites::Favorite{w.ns.identity, entry.path, entry.is_dir}] {
    return jobs::toggle_favorite(f);
  });
  w.back<MenuParts>()
      .await(job.take_receiver(),
             [](MenuParts menu, std::optional<Result<favorites::FavoriteList>> answer) {
               on_favorites_written(menu, runtime::job_result(std::move(answer)), kFavoriteFailed);
             })
      .detach();
}

void copy_link_task(const Work& w, const Entry& entry) {
  copy_link(w.back<MenuParts>().browser(), w.ns, entry.path, jobs::kLinkValidity, kLinkCopied);
}

void copy_link(ui::WeakHandle<Browser> browser, objects::Namespace ns, std::string path,
               std::chrono::seconds validity, std::string_view copied) {
  auto job = runtime::run_on_core([path = std::move(path), ns = std::move(ns), validity] {
    return jobs::presign_url(path, ns, validity);
  });
  // `copied` is a view of the caller's text and may be gone when the answer arrives, so the
  // continuation keeps its own string.
  WeakParts<MenuParts>(std::move(browser))
      .await(job.take_receiver(),
             [copied = std::string(copied)](MenuParts menu, std::optional<Result<std::string>> answer) {
               auto r = runtime::job_result(std::move(answer));
               if (r) {
                 // The link carries its signature: it goes to the clipboard and nowhere else.
                 QGuiApplication::clipboard()->setText(QString::fromStdString(*r));
                 menu.status.text = shared_text(copied);
               } else {
                 menu.status.text = shared_text(std::string(kLinkFailed) + r.error().full());
               }
               menu.host.redraw();
             })
      .detach();
}

void show_properties(PropertiesReading r, const Entry& entry) {
  PropertiesPanel& panel = r.panel;
  // Raised before any reading starts, also for a folder without an index, so that an answer still
  // under way for the previous entry no longer matches.
  const std::uint64_t generation = ++panel.generation;
  panel.entry = PropertiesView{entry.path, entry.is_dir};
  if (!entry.is_dir) {
    // The placeholder must be in place for the answer to be accepted: `apply_reading` takes a null
    // `text` for a closed panel.
    panel.text = shared_text(kReadingProperties);
    properties_task(r.work, entry.path, generation);
  } else if (r.work.indexed()) {
    panel.text = shared_text(kReadingFolderSize);
    folder_size_task(r.work, entry.path, generation);
  } else {
    panel.text = shared_text(kFolderSizeUnavailable);
  }
  r.work.host.redraw();
}

void close_properties(MenuParts menu) {
  // Clearing `text` is what makes `apply_reading` drop a reading that is still running; the job
  // itself is not stopped.
  menu.properties_panel.entry.reset();
  menu.properties_panel.text = nullptr;
  menu.host.redraw();
}

controller::Place menu_place(MenuKind kind, const std::vector<Entry>& entries) {
  switch (kind) {
    case MenuKind::FolderPath:
      return controller::kCrumbMenu;
    case MenuKind::Background:
      return controller::kBackgroundMenu;
    case MenuKind::Entries:
      break;
  }
  // Only an entries menu gets here. With no entries it falls back to the background menu, with two
  // or more it is the menu for several, and a single entry chooses between folder and file.
  if (entries.empty()) return controller::kBackgroundMenu;
  if (entries.size() > 1) return controller::kSeveralMenu;
  return entries.front().is_dir ? controller::kFolderMenu : controller::kFileMenu;
}

void request_migration(MenuParts menu, const std::vector<Entry>& entries) {
  BrowserEvent::MigrateRequested request;
  // A single folder is itself the source, with `items` left empty. A single file `a/x.txt` opened
  // in `a/` gives the prefix `a/` and the one item `a/x.txt`.
  if (entries.size() == 1 && entries.front().is_dir) {
    request.prefix = entries.front().path;
  } else {
    request.prefix = menu.folder;
    for (const Entry& e : entries) request.items.push_back(e.path);
  }
  menu.host.emit_event(BrowserEvent{std::move(request)});
}

void open_context_menu(MenuParts menu, MenuKind kind, std::vector<Entry> entries, float x, float y, bool keyed) {
  const controller::Place place = menu_place(kind, entries);
  ContextMenu open;
  bool favourite = false;
  if (entries.size() == 1) {
    if (auto list = favorites::load()) {
      favourite = std::any_of(list->begin(), list->end(), [&](const favorites::Favorite& f) {
        // The path alone is not enough: the same path may be a favourite under another connection.
        return f.ns == menu.namespace_key && f.path == entries.front().path;
      });
    }
  }
  keyed = keyed && place != controller::kCrumbMenu;
  // Labels, commands and hints are filled together, so one index addresses the same row in all
  // three. A row without a hint still pushes an empty string to keep them aligned.
  for (const controller::CommandRow* row : controller::rows_in(place)) {
    if (row->shown && !row->shown(entries)) continue;
    const bool unfavorite = favourite && row->id == controller::Command::Favorite;
    open.labels.push_back(unfavorite ? kUnfavorite : row->label);
    open.commands.push_back(row->id);
    open.hints.push_back(keyed ? controller::key_hint(row->id) : std::string());
  }
  // Moved only after the loop, because the `shown` predicates and the favourite lookup read
  // `entries`.
  open.entries = std::move(entries);
  open.x = x;
  open.y = y;
  menu.context_menu = std::move(open);
  menu.host.redraw();
}

void close_context_menu(MenuParts menu) {
  menu.context_menu.reset();
  menu.host.redraw();
}

}  // namespace orvo::browser::menus
