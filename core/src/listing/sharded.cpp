/*
 * Lists a key range with several page readers side by side and merges their pages into one stream
 * of events. next() drives it: it starts queued cursors while there is room, waits for a finished
 * page, emits its events and puts the shard's cursor back, sometimes cut in two. Readers run on
 * their own strands and hand pages over through the locked Completions, so the other state needs
 * no lock while one caller awaits next(). Pages come in the order they finish, so entries of
 * different shards may interleave out of key order.
 */
#include "listing/sharded.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "listing/foreground.h"
#include "listing/split_key.h"
#include "listing/trace.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"

namespace orvo::listing {

namespace asio = boost::asio;

// Continues the listing kept open in the cursor, opening it on the shard's first page. The cursor
// goes in by value and comes back inside the page, so one reader owns it at a time.
asio::awaitable<Result<ShardPage>> read_shard_page(std::string prefix, ShardCursor cursor,
                                                   std::shared_ptr<const ShardSource> source) {
  if (!cursor.list) {
    auto after = cursor.after;
    auto opened = co_await source->list_from(std::move(after));
    if (!opened) co_return std::unexpected(opened.error());
    cursor.list = std::move(*opened);
  }
  ShardPage page;
  page.entries.reserve(kPageEntries);
  // `first` describes the latest page alone, while `last` carries over. A page that accepts
  // nothing leaves `first` empty, and the shard is then not split.
  cursor.first.reset();
  for (;;) {
    auto item = co_await cursor.list->next();
    if (!item) {
      page.done = true;
      break;
    }
    if (!*item) co_return std::unexpected(item->error());
    Entry& e = **item;
    if (e.path == prefix || e.path == "/") continue;
    // A storage that ignores the start key returns earlier keys as well. Skipping them keeps
    // shards from overlapping, and the flag tells the listing that further shards would not pay.
    if (cursor.after && e.path <= *cursor.after) {
      page.start_after_ignored = true;
      continue;
    }
    // Relies on key order: the first key past the bound ends the shard. With after "b" and until
    // "d", the keys "c" and "d" are kept and "e" stops the reading.
    if (cursor.until && e.path > *cursor.until) {
      page.done = true;
      break;
    }
    if (!cursor.first) cursor.first = e.path;
    cursor.last = e.path;
    page.entries.push_back(std::move(e));
    // A full page leaves `done` false even when the listing ends right there: 2000 entries take
    // pages of 1000, 1000 and 0, the last one done.
    if (page.entries.size() == kPageEntries) break;
  }
  page.cursor = std::move(cursor);
  co_return page;
}

// Held by shared_ptr in the listing and in each reader's coroutine, so a reader that ends after
// the listing is destroyed still has somewhere to put its page.
struct ShardedListing::Completions : runtime::Notifier {
  struct Done {
    std::uint64_t reader = 0;
    Result<ShardPage> page;
    std::chrono::steady_clock::time_point ended;
  };
  std::deque<Done> done;  // under `mutex`
};

// One running page reader: its own strand, so cancelling it is ordered with
// its own steps.
struct ShardedListing::Reader {
  asio::strand<asio::any_io_executor> strand;
  // Shared with the coroutine and the posted cancellation, both of which can outlive this Reader.
  std::shared_ptr<asio::cancellation_signal> signal;
  SplitPacer::TimePoint started;
  std::uint64_t window = 0;  // the pacer's, for the page being read
};

ShardedListing::ShardedListing(std::string prefix, std::vector<ShardBounds> bounds,
                               std::shared_ptr<const ShardSource> source, std::size_t limit, bool background,
                               ListingClock clock)
    : prefix_(std::move(prefix)),
      source_(std::move(source)),
      limit_(limit),
      background_(background),
      clock_(clock ? std::move(clock) : ListingClock(&std::chrono::steady_clock::now)),
      pacer_(limit),
      completions_(std::make_shared<Completions>()),
      created_(std::chrono::steady_clock::now()) {
  // Nothing is listed before the first poll: the cursors wait in the queue.
  for (auto& b : bounds) {
    ShardCursor c;
    c.after = std::move(b.after);
    c.until = std::move(b.until);
    c.shard = next_shard_++;
    queued_.push_back(std::move(c));
  }
  // Without bounds there is nothing to read, and the first next() returns nullopt.
  if (queued_.empty()) finished_ = true;
}

ShardedListing::~ShardedListing() {
  cancel_running();
  trace_listing(prefix_, created_, produced_, max_running_, splits_);
}

void ShardedListing::cancel_running() {
  for (auto& [id, r] : running_) {
    auto sig = r->signal;
    // Posted rather than emitted here, because the signal must not fire while the reader is in the
    // middle of a step on another thread. This does not wait for the reader to stop.
    asio::post(r->strand, [sig] { sig->emit(asio::cancellation_type::terminal); });
  }
  running_.clear();
}

void ShardedListing::start(ShardCursor cursor, SplitPacer::TimePoint at) {
  const std::uint64_t id = next_reader_++;
  auto reader = std::make_shared<Reader>(Reader{asio::make_strand(runtime::core_runtime().executor()),
                                                std::make_shared<asio::cancellation_signal>(), at, 0});
  auto body = [prefix = prefix_, cursor = std::move(cursor), source = source_, done = completions_, id,
               sig = reader->signal, clock = clock_]() mutable -> asio::awaitable<void> {
    auto page = co_await read_shard_page(std::move(prefix), std::move(cursor), std::move(source));
    // Taken by the reader itself, so the time a page waits to be collected does not count as
    // reading time.
    const auto ended = clock();
    std::vector<runtime::Notifier::Wake> wakes;
    {
      std::lock_guard lock(done->mutex);
      done->done.push_back(Completions::Done{id, std::move(page), ended});
      wakes = done->take_all();
    }
    for (auto& w : wakes) w(true);
  };
  asio::co_spawn(reader->strand, std::move(body), asio::bind_cancellation_slot(reader->signal->slot(), asio::detached));
  started_in_step_.push_back(reader);
  running_.emplace(id, std::move(reader));
  max_running_ = std::max<std::uint64_t>(max_running_, running_.size());
}

// Has to follow the starts of a step: it stamps the pacer's window on the readers just started,
// and next() passes that number back with their page.
void ShardedListing::end_step() {
  const std::uint64_t window = pacer_.step(running_.size(), started_in_step_.size());
  for (auto& r : started_in_step_) r->window = window;
  started_in_step_.clear();
}

std::size_t ShardedListing::room() const { return std::min(limit_, pacer_.allowed()); }

void ShardedListing::start_or_queue(ShardCursor cursor, SplitPacer::TimePoint at) {
  if (running_.size() < room()) {
    start(std::move(cursor), at);
  } else {
    // Goes to the back of the queue, so shards without a slot take turns.
    queued_.push_back(std::move(cursor));
  }
}

asio::awaitable<std::optional<ListingEvent>> ShardedListing::next() {
  for (;;) {
    // Buffered events go out before `finished_` is looked at, otherwise the error queued together
    // with that flag would be lost.
    if (!events_.empty()) {
      ListingEvent ev = std::move(events_.front());
      events_.pop_front();
      co_return ev;
    }
    if (finished_) co_return std::nullopt;
    // Checked once per turn of the loop; pages already being read are not interrupted.
    if (background_) {
      if (!co_await foreground_listings().wait_until([](std::uint64_t n) { return n == 0; })) {
        co_return std::nullopt;  // cancelled
      }
    }
    if (running_.size() < room() && !queued_.empty()) {
      const auto now = clock_();
      while (running_.size() < room() && !queued_.empty()) {
        ShardCursor c = std::move(queued_.front());
        queued_.pop_front();
        start(std::move(c), now);
      }
      end_step();
    }
    if (running_.empty()) {
      finished_ = true;
      continue;
    }
    auto* comp = completions_.get();
    if (!co_await comp->wait([comp] { return !comp->done.empty(); })) co_return std::nullopt;
    std::optional<Completions::Done> got;
    {
      std::lock_guard lock(comp->mutex);
      if (comp->done.empty()) continue;
      got.emplace(std::move(comp->done.front()));
      comp->done.pop_front();
    }
    auto it = running_.find(got->reader);
    if (it == running_.end()) continue;  // cancelled after an error
    // Kept after the erase because the window and start time are still needed for the pacer.
    const std::shared_ptr<Reader> finished = std::move(it->second);
    running_.erase(it);
    // One time for the whole step, so both halves of a split start together.
    const auto now = clock_();
    if (!got->page) {
      events_.push_back(ErrorEvent{got->page.error()});
      cancel_running();
      queued_.clear();
      finished_ = true;
      continue;
    }
    ShardPage& page = *got->page;
    // Counts the entries as read, before repeated folders are dropped, and comes before may_split
    // is asked.
    pacer_.page_finished(finished->window, finished->started, got->ended, page.entries.size(), page.done);
    if (page.start_after_ignored) splitting_disabled_ = true;
    std::vector<Entry> kept;
    kept.reserve(page.entries.size());
    for (auto& e : page.entries) {
      // Different shards can report the same folder, and the first report wins. Other entries are
      // not checked, as a key falls into just one half of a split.
      if (e.is_dir && !seen_folders_.insert(e.path).second) continue;
      kept.push_back(std::move(e));
    }
    const std::uint32_t shard = page.cursor.shard;
    if (!kept.empty()) {
      produced_ += kept.size();
      // Copied first, because the next line moves `kept` away.
      std::string last = kept.back().path;
      events_.push_back(PageEvent{shard, std::move(kept), std::move(last)});
    }
    if (page.done) {
      events_.push_back(ShardDoneEvent{shard});
      end_step();
      continue;
    }
    ShardCursor cursor = std::move(page.cursor);
    if (!splitting_disabled_ && pacer_.may_split(running_.size()) && cursor.first && cursor.last) {
      auto k = split_key(*cursor.first, *cursor.last, cursor.until, prefix_);
      if (k) {
        const std::uint32_t fresh = next_shard_++;
        ++splits_;
        // Records the old upper bound, so it has to come before `cursor.until` is narrowed below.
        events_.push_back(SplitEvent{shard, fresh, *k, cursor.until});
        ShardCursor right;
        // `after` is exclusive and `until` inclusive, so no key is lost or doubled. Splitting a
        // shard that ends at "z" at "m" leaves it the keys up to and including "m", and the new
        // shard takes those after "m" up to "z". The left half keeps its open listing; the right
        // one opens its own.
        right.after = *k;
        right.until = cursor.until;
        right.shard = fresh;
        cursor.until = *k;
        start_or_queue(std::move(right), now);
      }
    }
    // The right half was placed first, so with a single free slot this one waits in the queue with
    // its listing open.
    start_or_queue(std::move(cursor), now);
    end_step();
  }
}

std::unique_ptr<ShardedListing> lister_in_range(std::string prefix, std::vector<ShardBounds> bounds,
                                                std::shared_ptr<const ShardSource> source, std::size_t limit,
                                                bool background, ListingClock clock) {
  return std::make_unique<ShardedListing>(std::move(prefix), std::move(bounds), std::move(source), limit,
                                          background, std::move(clock));
}

asio::awaitable<std::optional<Batch>> BatchStream::next() {
  // The inner listing must not be polled after its end, so the end is remembered here. Split and
  // shard-done events carry no entries and are passed over.
  while (!ended_) {
    auto ev = co_await inner_->next();
    if (!ev) {
      ended_ = true;
      break;
    }
    if (auto* p = std::get_if<PageEvent>(&*ev)) co_return Batch(std::move(p->entries));
    if (auto* e = std::get_if<ErrorEvent>(&*ev)) co_return Batch(std::unexpected(std::move(e->error)));
  }
  co_return std::nullopt;
}

BatchStream lister(std::string path, std::shared_ptr<const ShardSource> source) {
  // A single shard without bounds covers the whole range; splits add the others while it is read.
  std::vector<ShardBounds> one(1);
  return BatchStream(lister_in_range(std::move(path), std::move(one), std::move(source), kForegroundShards, false));
}

}  // namespace orvo::listing
