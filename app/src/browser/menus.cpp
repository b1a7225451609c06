#include "browser/menus.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/operations.h"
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
  if (panel.generation != generation || !panel.text) return;
  if (r) {
    panel.text = shared_text(text(*r));
  } else {
    panel.text = shared_text(failure::text(action, r.error()));
  }
  host.redraw();
}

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

void folder_size_task(const Work& w, std::string path, std::uint64_t generation) {
  auto reply = db_jobs::folder_totals_of_folder(*w.ns.db, *w.namespace_id, path);
  auto channel = runtime::oneshot<Result<store::FolderTotalsReport>>();
  reply.on_ready([tx = std::move(channel.first)](Result<store::FolderTotalsReport> r) mutable {
    tx.send(std::move(r));
  });
  w.back<MenuParts>()
      .await(std::move(channel.second),
             [path, generation](MenuParts menu, std::optional<Result<store::FolderTotalsReport>> answer) {
               Result<store::FolderTotalsReport> r =
                   answer ? std::move(*answer) : Result<store::FolderTotalsReport>(fail(db::kReaderStopped));
               apply_reading(menu.properties_panel, menu.host, generation, std::move(r),
                             "读取" + failure::quoted(path) + "的大小",
                             [&](const store::FolderTotalsReport& t) { return folder_properties_text(path, t); });
             })
      .detach();
}

}  // namespace

std::string file_properties_text(const std::string& path, const objects::Properties& m) {
  std::string out = path;
  out += "\n" + format::human_size(m.size);
  out += "\n" + (m.modified ? format::local_datetime(*m.modified) : std::string());
  out += "\n类型：" + m.content_type.value_or("");
  out += "\nETag：" + m.etag.value_or("");
  out += "\n存储级别：" + m.storage_class.value_or("");
  return out;
}

std::string folder_properties_text(const std::string& path, const store::FolderTotalsReport& t) {
  std::string out = path;
  out += "\n";
  if (!t.totals_exact || t.pending) out += kPartial;
  out += format::human_size(static_cast<std::uint64_t>(std::max<std::int64_t>(t.bytes, 0)));
  out += "\n" + std::to_string(t.files) + " 个文件 · " + std::to_string(t.folders) + " 个文件夹";
  return out;
}

MenuParts::MenuParts(Browser& browser)
    : context_menu(browser.context_menu),
      properties_panel(browser.properties_panel),
      status(browser.status),
      folder(browser.folder),
      namespace_key(browser.namespace_key),
      host(browser) {}

PropertiesReading::PropertiesReading(Browser& browser) : panel(browser.properties_panel), work(browser) {}

void on_favorites_written(MenuParts menu, Result<favorites::FavoriteList> written, std::string_view failed) {
  if (written) {
    menu.host.emit_event(BrowserEvent{BrowserEvent::FavoritesChanged{}});
    return;
  }
  menu.status.text = shared_text(std::string(failed) + written.error().full());
  menu.host.redraw();
}

void toggle_favorite_task(const Work& w, const Entry& entry) {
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
  const std::uint64_t generation = ++panel.generation;
  panel.entry = PropertiesView{entry.path, entry.is_dir};
  if (!entry.is_dir) {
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
  menu.properties_panel.entry.reset();
  menu.properties_panel.text = nullptr;
  menu.host.redraw();
}

namespace {

using Labels = std::vector<std::string_view>;

const Labels& table_for(MenuKind kind, const std::vector<Entry>& entries) {
  static const Labels file = {kFavorite, kDownload, kRename, kCopyLink, kCopyPath, kProperties, kDelete};
  static const Labels folder = {kFavorite, kOpen, kRename, kCopyPath, kProperties, kMigrate, kDelete};
  static const Labels several = {kDownload, kCopyPath, kMigrate, kDelete};
  static const Labels background = {kNewFolder, kUploadFiles, kUploadFolders, kRefresh, kShowSyncData, kMigrate};
  static const Labels folder_path = {kFavorite,   kOpen,      kRename,  kCopyPath,
                                     kProperties, kNewFolder, kMigrate, kDelete};
  switch (kind) {
    case MenuKind::FolderPath:
      return folder_path;
    case MenuKind::Background:
      return background;
    case MenuKind::Entries:
      break;
  }
  if (entries.empty()) return background;
  if (entries.size() > 1) return several;
  return entries.front().is_dir ? folder : file;
}

void migrate(MenuParts menu, const std::vector<Entry>& entries) {
  BrowserEvent::MigrateRequested request;
  if (entries.size() == 1 && entries.front().is_dir) {
    request.prefix = entries.front().path;
  } else {
    request.prefix = menu.folder;
    for (const Entry& e : entries) request.items.push_back(e.path);
  }
  menu.host.emit_event(BrowserEvent{std::move(request)});
}

void copy_paths(const std::vector<Entry>& entries) {
  std::string text;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += entries[i].path;
  }
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

}  // namespace

std::string_view shortcut_hint(MenuKind kind, const std::vector<Entry>& entries, std::string_view label) {
  if (kind == MenuKind::Background || (kind == MenuKind::Entries && entries.empty())) {
    return label == kRefresh ? kRefreshHint : std::string_view();
  }
  if (kind != MenuKind::Entries || entries.size() != 1) return {};
  if (label == kRename) return kRenameHint;
  if (entries.front().is_dir) return label == kOpen ? kEnterHint : std::string_view();
  if (label == kDownload) return kEnterHint;
  if (label == kDelete) return kDeleteHint;
  return {};
}

MenuKind menu_kind(int number) {
  if (number <= 1) return MenuKind::Entries;
  if (number == 2) return MenuKind::FolderPath;
  return MenuKind::Background;
}

void open_context_menu(MenuParts menu, MenuKind kind, std::vector<Entry> entries, float x, float y) {
  Labels labels = table_for(kind, entries);
  if (!entries.empty() && entries.front().path.empty()) {
    std::erase_if(labels, [](std::string_view l) { return l == kRename || l == kDelete; });
  }
  if (entries.size() == 1) {
    if (auto list = favorites::load()) {
      const bool favourite = std::any_of(list->begin(), list->end(), [&](const favorites::Favorite& f) {
        return f.ns == menu.namespace_key && f.path == entries.front().path;
      });
      auto row = std::find(labels.begin(), labels.end(), kFavorite);
      if (favourite && row != labels.end()) *row = kUnfavorite;
    }
  }
  std::vector<std::string_view> hints;
  for (std::string_view label : labels) hints.push_back(shortcut_hint(kind, entries, label));
  menu.context_menu = ContextMenu{std::move(labels), std::move(hints), std::move(entries), x, y};
  menu.host.redraw();
}

void close_context_menu(MenuParts menu) {
  menu.context_menu.reset();
  menu.host.redraw();
}

void run_menu_command(Browser& b, std::string_view label, std::vector<Entry> entries, QWidget* window) {
  b.context_menu.reset();
  if (label == kOpen) {
    if (!entries.empty()) navigate_to(b, entries.front().path, true);
  } else if (label == kDownload) {
    operations::download_selection(b, std::move(entries));
  } else if (label == kFavorite || label == kUnfavorite) {
    if (!entries.empty()) toggle_favorite_task(b, entries.front());
  } else if (label == kDelete) {
    operations::confirm_delete(b, std::move(entries), window);
  } else if (label == kRefresh) {
    b.listing.cache.clear();
    data::load_listing(b);
  } else if (label == kProperties) {
    if (!entries.empty()) show_properties(b, entries.front());
  } else if (label == kRename) {
    if (!entries.empty()) operations::begin_rename(b, {NameEdit::Rename{entries.front()}}, window);
  } else if (label == kCopyPath) {
    copy_paths(entries);
  } else if (label == kUploadFiles) {
    operations::upload_files(b, b.folder, true, false, window);
  } else if (label == kUploadFolders) {
    operations::upload_files(b, b.folder, false, true, window);
  } else if (label == kMigrate) {
    migrate(b, entries);
  } else if (label == kNewFolder) {
    operations::begin_rename(b, {NameEdit::NewFolder{}}, window);
    if (!entries.empty()) {
      std::get<NameEdit::NewFolder>(b.name_editor.edit->target).prefix = entries.front().path;
      operations::check_name_edit(b);
    }
  } else if (label == kShowSyncData) {
    b.folder_model.show_sync_data = !b.folder_model.show_sync_data;
    data::apply_view(b);
  } else if (label == kCopyLink) {
    if (!entries.empty()) copy_link_task(b, entries.front());
  }
  b.notify();
}

}  // namespace orvo::browser::menus
