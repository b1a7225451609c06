#include "browser/load_task.h"

#include <utility>
#include <variant>

#include "browser/data.h"

namespace orvo::browser::data {

LoadTask::LoadTask(Browser& browser, std::uint64_t generation)
    : browser_(browser),
      generation_(generation),
      folder_(browser.folder),
      indexed_(browser.database && browser.namespace_id) {
  objects::Namespace ns = browser.objects_namespace();
  // A database without a namespace yet: live only, as without one.
  if (!indexed_) ns.db.reset();
  feed_ = std::make_shared<objects::FolderFeed>(objects::open_folder(ns, folder_));
}

void LoadTask::start() {
  had_rows_ = browser_.folder_model.rows && !browser_.folder_model.rows->empty();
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
  step_ = ui::spawn(&browser_, std::move(make), [this](Browser&, std::optional<Step> step) {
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
      if (step.stored && current() && (!browser_.folder_model.rows || browser_.folder_model.rows->empty())) {
        ui::update(browser_, [&](Browser& x) {
          x.folder_model.rows = std::move(step.stored);
          x.listing.cached_at = step.listed_at;
          apply_view(x);
        });
      }
      had_rows_ = browser_.folder_model.rows && !browser_.folder_model.rows->empty();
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
    ui::update(browser_, [&](Browser& b) { add_batch(b, step.rows); });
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
  ui::update(browser_, [&](Browser& b) {
    b.listing.loading = false;
    if (error_) {
      b.status.text = shared_text(std::string(kReadFailed) + error_->full());
    } else {
      b.listing.cached_at.reset();
      b.status.text = shared_text(kReady);
    }
    if (error_) {
      apply_view(b);
    } else {
      take_complete(b, folder_, complete);
    }
    b.filler.want_sizes(b);
    b.notify();
  });
}

}  // namespace orvo::browser::data
