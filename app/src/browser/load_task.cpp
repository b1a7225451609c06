#include "browser/load_task.h"

#include <utility>

#include "browser/data.h"
#include "store/listing_jobs.h"

namespace orvo::browser::data {

namespace {
struct IndexRows {
  std::int64_t listed_at = 0;
  SharedRows rows;
};
}  // namespace

LoadTask::LoadTask(Browser& browser, std::uint64_t generation)
    : browser_(browser),
      generation_(generation),
      folder_(browser.folder),
      ns_(browser.namespace_id),
      database_(browser.database),
      client_(browser.operator_) {}

void LoadTask::start() {
  if (!database_ || !ns_) {
    start_live();
    return;
  }
  auto reply = db_jobs::cached_listing(*database_, *ns_, folder_);
  auto make = [reply = std::move(reply)]() mutable -> boost::asio::awaitable<std::optional<IndexRows>> {
    auto listing = co_await reply.result();
    // A failed or missing index listing is no news: the live one follows.
    if (!listing || !*listing) co_return std::nullopt;
    // Named before the await: g++ 12 may destroy a temporary of a co_await
    // expression twice.
    auto build = runtime::run_blocking(
        [entries = std::move((*listing)->entries)]() mutable { return rows_from_cached(std::move(entries)); });
    auto built = co_await std::move(build);
    std::optional<IndexRows> out;
    if (built) out = IndexRows{(*listing)->listed_at, std::move(*built)};
    co_return out;
  };
  step_ = ui::spawn(&browser_, std::move(make), [this](Browser& b, std::optional<std::optional<IndexRows>> got) {
    // Listeners run when this scope ends, after the last use of `this`: one
    // of them may start a new load, which ends this one.
    ui::UpdateScope scope;
    if (got && *got && current() && (!b.rows || b.rows->empty())) {
      ui::update(b, [&](Browser& x) {
        x.rows = std::move((*got)->rows);
        x.cached_at = (*got)->listed_at;
        apply_view(x);
      });
    }
    start_live();
  });
}

void LoadTask::start_live() {
  receiver_ = std::make_shared<listing::ListingReceiver>(
      listing::spawn_listing(client_, folder_.empty() ? std::string("/") : folder_));
  had_rows_ = browser_.rows && !browser_.rows->empty();
  next_batch();
}

void LoadTask::next_batch() {
  auto make = [rx = receiver_]() -> boost::asio::awaitable<Batch> {
    auto next = rx->next();
    auto got = co_await std::move(next);
    Batch out;
    if (!got) {
      out.end = true;
    } else if (!*got) {
      out.error = std::move(got->error());
    } else {
      out.rows = rows_from_live(std::move(**got));
    }
    co_return out;
  };
  step_ = ui::spawn(&browser_, std::move(make), [this](Browser&, std::optional<Batch> batch) {
    ui::UpdateScope scope;
    // A step that never answered counts as the end of the stream with an
    // error: nothing here may pass for a complete listing.
    if (!batch) {
      Batch lost;
      lost.error = CoreError(runtime::kJobCancelled);
      take_batch(std::move(lost));
      return;
    }
    take_batch(std::move(*batch));
  });
}

void LoadTask::take_batch(Batch batch) {
  if (batch.error) {
    error_ = std::move(batch.error);
    finish();
    return;
  }
  if (batch.end) {
    finish();
    return;
  }
  accumulated_.insert(accumulated_.end(), batch.rows.begin(), batch.rows.end());
  if (!had_rows_) {
    if (!current()) {
      ended_ = true;
      receiver_.reset();
      return;
    }
    ui::update(browser_, [&](Browser& b) {
      RowList grown = b.rows ? *b.rows : RowList();
      grown.append(batch.rows);
      b.rows = std::make_shared<const RowList>(std::move(grown));
      apply_view(b);
    });
  }
  next_batch();
}

void LoadTask::finish() {
  receiver_.reset();
  ended_ = true;
  SharedRows complete = std::make_shared<const RowList>(RowList::of(std::move(accumulated_)));
  if (!error_ && database_ && ns_) {
    // Runs to its end on its own, whatever happens to the browser.
    auto reply = save_listing(*database_, *ns_, folder_, complete);
    (void)reply;
  }
  if (!current()) return;
  ui::update(browser_, [&](Browser& b) {
    b.loading = false;
    if (error_) {
      b.status_text = shared_text(std::string(kReadFailed) + error_->full());
    } else {
      b.rows = complete;
      b.row_cache.insert(folder_, complete);
      b.cached_at.reset();
      b.status_text = shared_text(kReady);
    }
    apply_view(b);
    load_folder_sizes(b);
    b.notify();
  });
}

}  // namespace orvo::browser::data
