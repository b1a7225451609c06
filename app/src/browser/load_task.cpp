#include "browser/load_task.h"

#include <QObject>
#include <utility>
#include <variant>

#include "log/log.h"

namespace orvo::browser::data {

namespace {
constexpr std::string_view kWriteBackLog = "orvo_next::browser::data";
}  // namespace

SharedRows rows_from_cached(std::vector<Entry> entries) {
  std::vector<RowHandle> rows;
  rows.reserve(entries.size());
  model::RowBuilder build;
  for (auto& e : entries) rows.push_back(build(std::move(e)));
  return std::make_shared<const RowList>(RowList::of(std::move(rows)));
}

std::vector<RowHandle> rows_from_live(std::vector<Entry> entries) {
  std::vector<RowHandle> rows;
  rows.reserve(entries.size());
  model::RowBuilder build;
  for (auto& e : entries) rows.push_back(build(std::move(e)));
  return rows;
}

runtime::JobReply<void> write_back(std::shared_ptr<objects::FolderFeed> feed) {
  return runtime::run_on_core([feed = std::move(feed)]() -> boost::asio::awaitable<Result<void>> {
    for (;;) {
      auto pulling = feed->next();
      std::optional<objects::FeedItem> item = co_await std::move(pulling);
      if (!item) break;
      auto* written = std::get_if<objects::WrittenBack>(&*item);
      if (written && !written->result) log::warn(kWriteBackLog, "Listing save failed: {}", written->result.error().full());
    }
    co_return Result<void>();
  });
}

LoadTask::LoadTask(LoadParts parts, objects::Namespace ns, std::string folder, bool indexed,
                   std::uint64_t generation)
    : parts_(parts), generation_(generation), folder_(std::move(folder)), indexed_(indexed) {
  // A database without a namespace yet: live only, as without one.
  if (!indexed_) ns.db.reset();
  feed_ = std::make_shared<objects::FolderFeed>(objects::open_folder(ns, folder_));
}

bool LoadTask::has_rows() const { return parts_.folder_model.rows && !parts_.folder_model.rows->empty(); }

void LoadTask::start() {
  had_rows_ = has_rows();
  next_step();
}

void LoadTask::next_step() {
  auto make = [feed = feed_]() -> boost::asio::awaitable<Step> {
    auto pulling = feed->next();
    std::optional<objects::FeedItem> item = co_await std::move(pulling);
    Step out;
    if (!item) {
      out.error = CoreError(runtime::kJobCancelled);
    } else if (auto* stored = std::get_if<objects::FolderSnapshot>(&*item)) {
      // Named before the await: g++ 12 may destroy a temporary of a
      // co_await expression twice.
      auto build = runtime::run_blocking(
          [entries = std::move(stored->entries)]() mutable { return rows_from_cached(std::move(entries)); });
      auto built = co_await std::move(build);
      out.kind = Step::Kind::Stored;
      out.listed_at = stored->listed_at;
      if (built) out.stored = std::move(*built);
    } else if (auto* batch = std::get_if<objects::LiveBatch>(&*item)) {
      out.kind = Step::Kind::Batch;
      out.rows = rows_from_live(std::move(batch->entries));
    } else if (std::holds_alternative<objects::Listed>(*item)) {
      out.kind = Step::Kind::Listed;
    } else if (auto* error = std::get_if<CoreError>(&*item)) {
      out.error = std::move(*error);
    } else {
      out.error = CoreError(runtime::kJobCancelled);
    }
    co_return out;
  };
  step_ = ui::spawn(&parts_.owner, std::move(make), [this](QObject&, std::optional<Step> step) {
    // Listeners run when this scope ends, after the last use of `this`: one
    // of them may start a new load, which ends this one.
    ui::UpdateScope scope;
    // A step that never answered counts as the end of the stream with an
    // error: nothing here may pass for a complete listing.
    if (!step) {
      Step lost;
      lost.error = CoreError(runtime::kJobCancelled);
      take(std::move(lost));
      return;
    }
    take(std::move(*step));
  });
}

void LoadTask::take(Step step) {
  switch (step.kind) {
    case Step::Kind::Stored:
      // The stored rows only fill an empty view: a failed build is no news.
      if (step.stored && current() && !has_rows()) {
        ui::UpdateScope scope;
        parts_.folder_model.rows = std::move(step.stored);
        parts_.listing.cached_at = step.listed_at;
        parts_.folder_model.reorder();
      }
      had_rows_ = has_rows();
      next_step();
      return;
    case Step::Kind::Failed:
      error_ = std::move(step.error);
      finish();
      return;
    case Step::Kind::Listed:
      finish();
      return;
    case Step::Kind::Batch:
      break;
  }
  accumulated_.insert(accumulated_.end(), step.rows.begin(), step.rows.end());
  if (!had_rows_) {
    if (!current()) {
      ended_ = true;
      feed_.reset();
      return;
    }
    {
      ui::UpdateScope scope;
      parts_.folder_model.add_batch(step.rows);
    }
  }
  next_step();
}

void LoadTask::finish() {
  ended_ = true;
  SharedRows complete = std::make_shared<const RowList>(RowList::of(std::move(accumulated_)));
  if (!error_ && indexed_) {
    // Asked for here, so write-backs reach the writer in the order the
    // loads ended; it runs to its end on its own, whatever happens to the
    // browser.
    feed_->write_back();
    auto reply = write_back(std::move(feed_));
    (void)reply;
  }
  feed_.reset();
  if (!current()) return;
  ui::UpdateScope scope;
  parts_.listing.loading = false;
  if (error_) {
    parts_.host.set_status_line(shared_text(std::string(kReadFailed) + error_->full()));
  } else {
    parts_.listing.cached_at.reset();
    parts_.host.set_status_line(shared_text(kReady));
  }
  if (error_) {
    parts_.folder_model.reorder();
  } else {
    parts_.listing.cache.insert(folder_, complete);
    parts_.folder_model.take_complete(std::move(complete));
  }
  parts_.filler.want_sizes(parts_.fill);
  parts_.host.redraw();
}

}  // namespace orvo::browser::data
