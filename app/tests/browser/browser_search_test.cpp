// The browser's search mode and search runs against a bucket of a few
// thousand keys on moto, indexed into a real metadata database, with the
// debounce and the index release on manual timers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/search.h"
#include "search/query.h"
#include "search/registry.h"
#include "store/index_jobs.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;
using test::pump_until;

std::vector<std::string> bucket_keys() {
  std::vector<std::string> keys;
  for (int i = 0; i < 800; ++i) keys.push_back("photos/2024/img" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 600; ++i) keys.push_back("photos/2023/pic" + std::to_string(i) + ".png");
  for (int i = 0; i < 400; ++i) keys.push_back("docs/report-" + std::to_string(i) + ".txt");
  for (const char* k : {"docs/drafts/", "docs/drafts/plan.md", "a//b", "名字/文件-报告.txt", "café/menu.txt",
                        ".orvo/state/report-hidden.txt", "docs/.orvo/report-inner.txt", "reports/", "reports/q1.txt"}) {
    keys.push_back(k);
  }
  return keys;
}

// One bucket for the whole program, indexed once.
struct Indexed {
  std::string bucket;
  std::optional<storage::StorageClient> client_slot;
  std::string key;
  const storage::StorageClient& client() const { return *client_slot; }
  std::int64_t ns = 0;
};
const Indexed& indexed() {
  static const Indexed out = [] {
    // The server is started (forked) before this process has threads of its own.
    (void)test::moto();
    test::qt_app();
    (void)test::process_database();  // published before the attach waits for it
    Indexed x;
    x.bucket = test::fresh_bucket(test::moto());
    x.client_slot = test::client_for(test::moto(), x.bucket);
    x.key = "search\n" + x.bucket;
    const std::string seeded = test::write_keys(x.client(), bucket_keys());
    EXPECT_EQ(seeded, "");
    auto b = Browser::create(x.client(), shared_text("t"), x.key);
    data::attach_index(ui::WeakHandle<Browser>(b), x.key);
    const bool done = pump_until([&] {
      return b->indexer->state.indexed_at && std::holds_alternative<indexer::RunIdle>(b->indexer->state.state);
    }, 120s);
    EXPECT_TRUE(done);
    x.ns = *b->namespace_id;
    return x;
  }();
  return out;
}

// Keeps the database reader busy until released, so the run's next read
// job waits behind it.
struct ReaderGate {
  std::promise<void> open;
  db::Reply<bool> held;
  ReaderGate()
      : held(test::process_database().submit_read([f = open.get_future().share()](db::Connection&) -> Result<bool> {
          f.wait();
          return true;
        })) {}
  void release() {
    open.set_value();
    (void)held.wait();
  }
};

std::set<std::string> paths_of(const SharedRows& rows) {
  std::set<std::string> out;
  for (std::size_t i = 0; rows && i < rows->size(); ++i) out.insert((*rows)[i].path());
  return out;
}

struct Search : ::testing::Test {
  const Indexed& ix = indexed();
  ui::ScopedManualTimers timers;
  ui::Handle<Browser> b;

  Search() {
    b = Browser::create(ix.client(), shared_text("t"), ix.key);
    b->database = test::process_database();
    b->namespace_id = ix.ns;
  }
  template <class F>
  void act(F&& f) {
    ui::update(*b, std::forward<F>(f));
  }
  void type(const std::string& text) {
    act([&](Browser& x) { x.search.input->replace_range(0, x.search.input->text().size(), text, false, false); });
  }
  // Opens search mode on `text` and waits for its results.
  void search(const std::string& text, bool in_folder = false) {
    act([&](Browser& x) {
      x.search.in_folder = in_folder;
      if (!x.search.mode) open_search(Searcher(x));
    });
    type(text);
    timers.advance(kSearchDebounce);
    ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  }
  // Lets every queued step run: the reader answers in order, then the UI.
  void settle() {
    (void)test::process_database().submit_read([](db::Connection&) -> Result<bool> { return true; }).wait();
    pump_until([] { return false; }, 100ms);
  }
};

TEST_F(Search, KeystrokesWithinTheDebounceGiveOneSearch) {
  search("img1");  // warms the index
  const std::uint64_t before = orvo::search::SEARCH_SEQUENCE.load();
  for (const char* t : {"r", "re", "rep"}) {
    type(t);
    timers.advance(50ms);
  }
  timers.advance(100ms);
  ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  EXPECT_EQ(orvo::search::SEARCH_SEQUENCE.load() - before, 1u);  // one match, no load
  EXPECT_EQ(b->search.query, "rep");
  EXPECT_EQ(b->search.match_count, 403u);  // 400 reports, "reports/" and two hidden
}

TEST_F(Search, ABurstOnAColdIndexLoadsItOnce) {
  orvo::search::forget_index(ix.ns);
  ASSERT_TRUE(pump_until([&] { return !orvo::search::index_state(ix.ns); }));
  const std::uint64_t before = orvo::search::SEARCH_SEQUENCE.load();
  act([](Browser& x) { open_search(Searcher(x)); });
  {
    ReaderGate gate;
    for (const char* t : {"p", "pl", "pla", "plan", "plan."}) {
      type(t);
      timers.advance(200ms);  // each run passes its debounce and waits for the load
      pump_until([] { return false; }, 30ms);
    }
    gate.release();
  }
  ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  EXPECT_EQ(orvo::search::SEARCH_SEQUENCE.load() - before, 2u);  // one load, one match
  EXPECT_EQ(paths_of(b->search.results), std::set<std::string>{"docs/drafts/plan.md"});
}

TEST_F(Search, ARunMadeStaleChangesNothing) {
  search("img7");
  struct Stage {
    const char* name;
    bool cold;
    bool in_folder;
  };
  for (const Stage& s : {Stage{"index load", true, false}, Stage{"folder scope", false, true},
                         Stage{"hit rows", false, false}}) {
    SCOPED_TRACE(s.name);
    const auto shown = b->search.results;
    const auto total = b->search.match_count;
    if (s.cold) orvo::search::forget_index(ix.ns);
    ASSERT_TRUE(pump_until([&] { return orvo::search::index_state(ix.ns) != s.cold; }));
    act([&](Browser& x) { x.search.in_folder = s.in_folder; });
    {
      ReaderGate gate;
      type(std::string("pic1") + s.name);  // no name holds it: would empty the results
      timers.advance(kSearchDebounce);
      pump_until([] { return false; }, 30ms);
      act([](Browser& x) { close_search(Searcher(x)); });
      gate.release();
    }
    settle();
    EXPECT_EQ(b->search.results, shown);
    EXPECT_EQ(b->search.match_count, total);
    EXPECT_TRUE(b->search.running);  // only a current run clears it
    EXPECT_EQ(*b->status.text, kReady);
    act([](Browser& x) { open_search(Searcher(x)); });
    type("img7");
    timers.advance(kSearchDebounce);
    ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  }
}

TEST_F(Search, ScopesAndRows) {
  search("report");
  const auto whole = paths_of(b->search.results);
  EXPECT_EQ(b->search.match_count, 403u);
  EXPECT_EQ(whole.size(), 401u);  // the two under ".orvo" are hidden, yet counted
  EXPECT_TRUE(whole.contains("reports/"));  // a folder hit ends in "/"
  EXPECT_TRUE(whole.contains("docs/report-7.txt"));
  EXPECT_FALSE(whole.contains(".orvo/state/report-hidden.txt"));

  search("report", true);  // the folder scope at the root is the whole bucket
  EXPECT_EQ(paths_of(b->search.results), whole);
  EXPECT_EQ(b->search.match_count, 403u);

  act([](Browser& x) { x.folder_model.show_sync_data = true; });
  search("report-");
  EXPECT_EQ(b->search.results->size(), 402u);
  EXPECT_TRUE(paths_of(b->search.results).contains("docs/.orvo/report-inner.txt"));

  act([](Browser& x) { x.folder = "photos/2023/"; });
  search("1", true);
  for (const auto& p : paths_of(b->search.results)) EXPECT_TRUE(p.starts_with("photos/2023/")) << p;
  search("报告");
  EXPECT_EQ(paths_of(b->search.results), std::set<std::string>{"名字/文件-报告.txt"});
  search("");
  EXPECT_TRUE(b->search.results->empty());
  EXPECT_EQ(b->search.match_count, 0u);
}

TEST_F(Search, FailuresKeepTheResults) {
  search("menu");
  const auto shown = b->search.results;
  ASSERT_EQ(shown->size(), 1u);

  // The hit rows cannot be read: the results stay.
  act([](Browser& x) { x.database = db::Database(); });
  search("img");
  EXPECT_EQ(*b->status.text, std::string(kSearchFailed) + db::kReaderStopped);
  EXPECT_EQ(b->search.results, shown);

  // A cold index that cannot be read.
  orvo::search::forget_index(ix.ns);
  ASSERT_TRUE(pump_until([&] { return !orvo::search::index_state(ix.ns); }));
  search("pic");
  EXPECT_EQ(*b->status.text, std::string(kSearchIndexReadFailed) + db::kReaderStopped);
  EXPECT_EQ(b->search.results, shown);
  EXPECT_FALSE(orvo::search::index_of(ix.ns));  // the failed load left no slot

  // No namespace yet.
  act([](Browser& x) {
    x.namespace_id.reset();
    x.search.running = false;
    search::start_search(Searcher(x));
  });
  EXPECT_EQ(*b->status.text, kIndexNotReady);
  EXPECT_FALSE(b->search.running);
  EXPECT_EQ(b->search.results, shown);
}

TEST_F(Search, AnIndexChangeReloadsTheFolderAndSearchesAgain) {
  search("plan");
  const auto load = b->listing.generation;
  const auto gen = b->search.generation;
  ui::update(*b->indexer, [](indexing::Indexer& x) { x.emit(indexing::IndexerEvent::IndexChanged); });
  EXPECT_GT(b->listing.generation, load);
  EXPECT_GT(b->search.generation, gen);
  EXPECT_TRUE(b->search.running);
  timers.advance(kSearchDebounce);
  ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  EXPECT_EQ(paths_of(b->search.results), std::set<std::string>{"docs/drafts/plan.md"});
}

TEST_F(Search, OpeningAResultLeavesSearchAndShowsIt) {
  search("reports");
  ASSERT_EQ(b->search.results->size(), 1u);
  act([](Browser& x) { open_search_result(Searcher(x), 0); });
  EXPECT_FALSE(b->search.mode);
  EXPECT_EQ(b->folder, "reports/");
  EXPECT_FALSE(b->history.pending_reveal);

  search("plan.md");
  act([](Browser& x) { x.search.input->emit(text_input::TextInputEvent::Submit); });
  EXPECT_FALSE(b->search.mode);
  EXPECT_EQ(b->folder, "docs/drafts/");
  ASSERT_TRUE(pump_until([&] { return !b->listing.loading; }));
  ASSERT_EQ(b->selected_entries().size(), 1u);
  EXPECT_EQ(b->selected_entries()[0].path, "docs/drafts/plan.md");
  EXPECT_EQ(b->history.back, (std::vector<std::string>{"", "reports/"}));
  act([](Browser& x) { open_search_result(Searcher(x), 5); });  // past the results: nothing
  EXPECT_EQ(b->folder, "docs/drafts/");

  // The box's cancel leaves search mode, keeping the text and the results.
  act([](Browser& x) {
    open_search(Searcher(x));
    x.search.input->emit(text_input::TextInputEvent::Cancel);
  });
  EXPECT_FALSE(b->search.mode);
  EXPECT_EQ(b->search.input->text(), "plan.md");
  EXPECT_EQ(b->search.results->size(), 1u);
}

TEST_F(Search, ClosedSearchReleasesTheIndexAfterFiveMinutes) {
  auto loaded = [&] { return orvo::search::index_state(ix.ns); };
  search("img");
  // Closed and kept closed: released.
  act([](Browser& x) { close_search(Searcher(x)); });
  EXPECT_EQ(b->layout.focus, FocusTarget::List);
  timers.advance(299s);
  pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(loaded());
  timers.advance(1s);
  ASSERT_TRUE(pump_until([&] { return !loaded(); }));

  // Reopened within the wait: kept. Closed again: released 300 s after that.
  search("img");
  act([](Browser& x) { close_search(Searcher(x)); });
  timers.advance(100s);
  act([](Browser& x) { open_search(Searcher(x)); });
  EXPECT_EQ(b->layout.focus, FocusTarget::Search);
  EXPECT_EQ(b->search.input->text(), "img");  // the box kept its text
  timers.advance(kSearchDebounce);
  ASSERT_TRUE(pump_until([&] { return !b->search.running; }));
  act([](Browser& x) { close_search(Searcher(x)); });
  timers.advance(200s);
  pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(loaded());
  timers.advance(100s);
  ASSERT_TRUE(pump_until([&] { return !loaded(); }));

  // The browser went meanwhile: still released.
  search("img");
  act([](Browser& x) { close_search(Searcher(x)); });
  b.reset();
  timers.advance(300s);
  ASSERT_TRUE(pump_until([&] { return !loaded(); }));

  // No namespace known at the close: nothing to release.
  b = Browser::create(ix.client(), shared_text("t"), ix.key);
  b->database = test::process_database();
  b->namespace_id = ix.ns;
  search("img");
  act([](Browser& x) {
    x.namespace_id.reset();
    close_search(Searcher(x));
  });
  timers.advance(300s);
  pump_until([] { return false; }, 50ms);
  EXPECT_TRUE(loaded());
}

}  // namespace
}  // namespace orvo::browser
