#include "browser/menus.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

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

ui::WeakHandle<Browser> weak_of(Browser& b) { return ui::WeakHandle<Browser>(b.shared_from_this()); }

// Applies a reading's answer to the panel unless a newer request or a
// closing overtook it.
template <class T, class Text>
void apply_reading(Browser& x, std::uint64_t generation, Result<T> r, Text text) {
  if (x.properties_generation != generation || !x.properties_text) return;
  if (r) {
    x.properties_text = shared_text(text(*r));
  } else {
    x.properties_text = shared_text(std::string(kReadFailed) + r.error().full());
  }
  x.notify();
}

void properties_task(Browser& b, std::string path, std::uint64_t generation) {
  auto job = runtime::run_on_core(
      [path, client = b.operator_] { return jobs::read_properties(path, client); });
  ui::await_reply(weak_of(b), job.take_receiver(),
                  [path, generation](Browser& x, std::optional<Result<storage::ObjectMeta>> answer) {
                    apply_reading(x, generation, runtime::job_result(std::move(answer)),
                                  [&](const storage::ObjectMeta& m) { return file_properties_text(path, m); });
                  })
      .detach();
}

void folder_size_task(Browser& b, std::string path, std::uint64_t generation) {
  auto reply = db_jobs::folder_totals_of_folder(*b.database, *b.namespace_id, path);
  auto channel = runtime::oneshot<Result<store::FolderTotalsReport>>();
  reply.on_ready([tx = std::move(channel.first)](Result<store::FolderTotalsReport> r) mutable {
    tx.send(std::move(r));
  });
  ui::await_reply(weak_of(b), std::move(channel.second),
                  [path, generation](Browser& x, std::optional<Result<store::FolderTotalsReport>> answer) {
                    Result<store::FolderTotalsReport> r =
                        answer ? std::move(*answer) : Result<store::FolderTotalsReport>(fail(db::kReaderStopped));
                    apply_reading(x, generation, std::move(r), [&](const store::FolderTotalsReport& t) {
                      return folder_properties_text(path, t);
                    });
                  })
      .detach();
}

}  // namespace

std::string file_properties_text(const std::string& path, const storage::ObjectMeta& m) {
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

void toggle_favorite_task(Browser& b, const Entry& entry) {
  auto job = runtime::run_on_core([f = favorites::Favorite{b.namespace_key, entry.path, entry.is_dir}] {
    return jobs::toggle_favorite(f);
  });
  ui::await_reply(weak_of(b), job.take_receiver(),
                  [](Browser& x, std::optional<Result<favorites::FavoriteList>> answer) {
                    auto r = runtime::job_result(std::move(answer));
                    if (r) {
                      x.emit_event(BrowserEvent{BrowserEvent::FavoritesChanged{}});
                      return;
                    }
                    x.status_text = shared_text(std::string(kFavoriteFailed) + r.error().full());
                    x.notify();
                  })
      .detach();
}

void copy_link_task(Browser& b, const Entry& entry) {
  auto job = runtime::run_on_core(
      [path = entry.path, client = b.operator_] { return jobs::presign_link(path, client); });
  ui::await_reply(weak_of(b), job.take_receiver(), [](Browser& x, std::optional<Result<std::string>> answer) {
    auto r = runtime::job_result(std::move(answer));
    if (r) {
      // The link carries its signature: it goes to the clipboard and nowhere else.
      QGuiApplication::clipboard()->setText(QString::fromStdString(*r));
      x.status_text = shared_text(kLinkCopied);
    } else {
      x.status_text = shared_text(std::string(kLinkFailed) + r.error().full());
    }
    x.notify();
  }).detach();
}

void show_properties(Browser& b, const Entry& entry) {
  const std::uint64_t generation = ++b.properties_generation;
  b.properties = PropertiesView{entry.path, entry.is_dir};
  if (!entry.is_dir) {
    b.properties_text = shared_text(kReadingProperties);
    properties_task(b, entry.path, generation);
  } else if (b.database && b.namespace_id) {
    b.properties_text = shared_text(kReadingFolderSize);
    folder_size_task(b, entry.path, generation);
  } else {
    b.properties_text = shared_text(kFolderSizeUnavailable);
  }
  b.notify();
}

void close_properties(Browser& b) {
  b.properties.reset();
  b.properties_text = nullptr;
  b.notify();
}

}  // namespace orvo::browser::menus
