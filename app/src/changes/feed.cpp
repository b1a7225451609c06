#include "changes/feed.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include <QApplication>
#include <QWidget>

#include "runtime/runtime.h"
#include "search/registry.h"
#include "store/changes.h"

namespace orvo::changes {

namespace {

namespace asio = boost::asio;

asio::awaitable<std::int64_t> read_start(std::shared_ptr<const db::OpenSlot> slot, std::chrono::milliseconds wait) {
  std::optional<db::Database> database = co_await db::wait_ready(*slot, wait);
  if (!database) co_return 0;
  auto reply = db_jobs::changes_max_id(*database);
  Result<std::int64_t> max_id = co_await reply.result();
  // Rows already in the journal belong to before this window: skipped. When
  // the id cannot be read, every row still kept is taken as new instead.
  co_return max_id ? *max_id : 0;
}

// Steps run off the UI thread: the found names go to their namespaces'
// indexes (one batch a namespace, each object once; what an index already
// holds is dropped there), and each namespace with a deleted or unknown
// path is reloaded once.
void apply_to_name_indexes(db_jobs::ResolvedChanges resolved) {
  std::map<std::int64_t, search::NameChanges> batches;
  std::set<std::pair<std::int64_t, std::int64_t>> seen;
  for (db_jobs::ResolvedName& found : resolved.found) {
    if (!seen.emplace(found.ns, found.id).second) continue;
    batches[found.ns].added.push_back(search::AddedName{std::move(found.name), found.id, found.dir});
  }
  for (auto& [ns, batch] : batches) search::apply_feed_changes(ns, std::move(batch));
  std::sort(resolved.reload.begin(), resolved.reload.end());
  resolved.reload.erase(std::unique(resolved.reload.begin(), resolved.reload.end()), resolved.reload.end());
  for (std::int64_t ns : resolved.reload) search::request_reload(ns);
}

asio::awaitable<Page> read_page_on_core(std::shared_ptr<const db::OpenSlot> slot, std::chrono::milliseconds wait,
                                        std::int64_t last) {
  Page page;
  page.last = last;
  std::optional<db::Database> database = co_await db::wait_ready(*slot, wait);
  if (!database) co_return page;
  auto since = db_jobs::changes_since(*database, last);
  Result<db_jobs::ChangeBatch> batch = co_await since.result();
  // A failed read leaves the last id: the same rows come next time.
  if (!batch) co_return page;
  page.last = std::max(last, batch->max_id);
  page.more = batch->rows.size() >= db_jobs::kChangePage;
  if (batch->rows.empty()) co_return page;
  add_touched(page.touched, batch->rows);
  auto resolve = db_jobs::resolve_changes(*database, std::move(batch->rows));
  Result<db_jobs::ResolvedChanges> resolved = co_await resolve.result();
  database.reset();
  // A failed lookup changes no name index; the browsers still reload.
  if (resolved) {
    // The name indexes' locks may wait for running queries: not on an I/O worker.
    // Named first: g++ 12 may destroy a temporary of a co_await twice.
    auto apply = [r = std::move(*resolved)]() mutable {
      apply_to_name_indexes(std::move(r));
      return true;
    };
    auto applied = runtime::run_blocking(std::move(apply));
    co_await std::move(applied);
  }
  co_return page;
}

}  // namespace

bool window_open() {
  if (!qApp) return false;
  const QWidgetList windows = QApplication::topLevelWidgets();
  return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) { return w->isVisible(); });
}

ChangeFeed::ChangeFeed(BrowserList browsers, std::shared_ptr<const db::OpenSlot> slot,
                       std::chrono::milliseconds db_wait)
    : browsers_(std::move(browsers)), slot_(std::move(slot)), db_wait_(db_wait) {
  start();
}

ChangeFeed::~ChangeFeed() = default;

void ChangeFeed::start() {
  task_ = ui::spawn(
      this, [slot = slot_, wait = db_wait_] { return read_start(slot, wait); },
      [](ChangeFeed& feed, std::optional<std::int64_t> last) {
        feed.last_ = last.value_or(0);
        feed.arm();
      });
}

void ChangeFeed::arm() {
  timer_ = ui::timers().start(kPassInterval, [this] {
    pass();
    return false;
  });
}

void ChangeFeed::pass() {
  if (!window_open()) {
    arm();
    return;
  }
  read_page();
}

void ChangeFeed::read_page() {
  task_ = ui::spawn(
      this, [slot = slot_, wait = db_wait_, last = last_] { return read_page_on_core(slot, wait, last); },
      [](ChangeFeed& feed, std::optional<Page> page) { feed.finish_page(std::move(page)); });
}

void ChangeFeed::finish_page(std::optional<Page> page) {
  if (page) {
    last_ = page->last;
    if (!page->touched.empty()) touched_.push_back(std::move(page->touched));
    if (page->more) {
      read_page();
      return;
    }
  }
  // The pass has ended: each touched browser reloads once, whatever the
  // number of its rows and pages.
  std::vector<Touched> touched = std::exchange(touched_, {});
  if (!touched.empty()) {
    reload_browsers(touched);
    // A backlog leaves many thousands of keys: freed off the UI thread.
    boost::asio::post(runtime::core_runtime().blocking_executor(),
                      [t = std::make_shared<std::vector<Touched>>(std::move(touched))]() mutable { t.reset(); });
  }
  arm();
}

void ChangeFeed::reload_browsers(const std::vector<Touched>& pages) {
  if (!browsers_) return;
  browsers_([&](FollowedBrowser& browser) {
    const std::optional<std::int64_t> ns = browser.namespace_id();
    if (!ns) return;
    const std::string folder = browser.current_folder();
    const std::pair<std::int64_t, std::string> key{*ns, folder_key(folder)};
    if (std::none_of(pages.begin(), pages.end(), [&](const Touched& t) { return t.contains(key); })) return;
    browser.forget_cached_folder(folder);
    browser.reload_listing();
  });
}

std::unique_ptr<ChangeFeed> follow_changes(BrowserList browsers, std::shared_ptr<const db::OpenSlot> slot,
                                           std::chrono::milliseconds db_wait) {
  // The process's slot is never destroyed: shared without an owner.
  if (!slot) slot = std::shared_ptr<const db::OpenSlot>(&db::process_slot(), [](const db::OpenSlot*) {});
  return std::make_unique<ChangeFeed>(std::move(browsers), std::move(slot), db_wait);
}

}  // namespace orvo::changes
