/*
 * Takes a query through two spawned stages: after_debounce readies the name index and the folder
 * scope, then match runs the query and turns its hits into rows. Both stages work on a SearchTask
 * copied at the start and come back to the browser through a weak handle, where the task's
 * generation is compared before anything changes. Index loads are shared between runs through a
 * map of records guarded by a mutex. Closing the search starts a timer that later releases the
 * index.
 */
#include "browser/search.h"

#include <map>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "browser/data.h"
#include "browser/navigation.h"
#include "runtime/runtime.h"
#include "runtime/watched.h"
#include "search/jobs.h"
#include "search/load.h"
#include "search/query.h"
#include "search/registry.h"

namespace orvo::browser {

namespace idx = orvo::search;

namespace {

// What one run carries from its start.
struct SearchTask {
  std::string folder;
  std::string query;
  db::Database database;
  std::uint64_t generation = 0;
  std::int64_t ns = 0;
  bool in_folder = false;
};

// ---- One name-index load per namespace at a time -------------------------

// A load in flight: unset until it ends, then no error or the error.
using LoadDone = runtime::Watched<std::optional<std::optional<CoreError>>>;

// Held only around lookups and changes of the map, never across a co_await or while waiters are
// woken.
std::mutex& loads_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::int64_t, LoadDone>& loads() {
  static auto* map = new std::unordered_map<std::int64_t, LoadDone>();
  return *map;
}

// Ends the record even when the loading coroutine is torn down early, so
// that runs waiting on it are never stranded.
struct LoadOwner {
  std::int64_t ns;
  LoadDone done;
  bool finished = false;
  void finish(std::optional<CoreError> error) {
    finished = true;
    {
      // The record leaves the map before waiters are told. They hold their own copy of it, while a
      // run arriving afterwards finds no record and can load again, so one failed load does not
      // block later ones.
      std::lock_guard lock(loads_mutex());
      loads().erase(ns);
    }
    // An empty error still engages the outer optional, and that is what waiters test, so success
    // wakes them as well as failure.
    done.set(std::optional<std::optional<CoreError>>(std::move(error)));
  }
  ~LoadOwner() {
    if (!finished) finish(CoreError("search index load ended"));
  }
};

// The namespace's index ready, loading it (or waiting for the load in
// flight) when it is not; the load's error otherwise.
boost::asio::awaitable<std::optional<CoreError>> ensure_index(std::int64_t ns, db::Database database) {
  if (idx::index_state(ns)) co_return std::nullopt;
  std::optional<LoadDone> waiting;
  std::optional<LoadDone> mine;
  {
    // Lookup and insertion share one lock, so two runs that both find the index missing cannot
    // both become the loader of the same namespace.
    std::lock_guard lock(loads_mutex());
    auto it = loads().find(ns);
    if (it != loads().end()) {
      waiting = it->second;
    } else {
      mine = LoadDone(std::nullopt);
      loads().emplace(ns, *mine);
    }
  }
  if (waiting) {
    const bool woke = co_await waiting->wait_until([](const auto& v) { return v.has_value(); });
    if (!woke) co_return CoreError("search index load ended");
    auto outcome = waiting->get();
    // A waiter returns the loader's own outcome, so one failed load is reported to each run that
    // waited on it.
    co_return outcome ? *outcome : std::optional<CoreError>(CoreError("search index load ended"));
  }
  // From here each way out ends the record, through finish or through the destructor.
  LoadOwner owner{ns, *mine};
  // The same number goes to begin_load and to whichever of abandon_load and install_index closes
  // the load.
  const std::uint64_t g = ++idx::SEARCH_SEQUENCE;
  idx::begin_load(ns, database, g);
  auto reply = db_jobs::search_load_names(database, ns, std::make_shared<std::atomic<std::uint64_t>>(0));
  Result<idx::NameIndex> loaded = co_await reply.result();
  if (!loaded) {
    idx::abandon_load(ns, g);
    CoreError error = loaded.error();
    owner.finish(error);
    co_return error;
  }
  // Installed before finish, so that a woken waiter goes on to its query with the index already in
  // place.
  idx::install_index(ns, g, std::move(*loaded));
  owner.finish(std::nullopt);
  co_return std::nullopt;
}

// ---- The run ------------------------------------------------------------

struct Prepared {
  // The two errors stay apart because they are shown with different messages. With neither set, a
  // null mask means the whole bucket is searched.
  std::optional<CoreError> load_error;
  std::optional<CoreError> scope_error;
  std::shared_ptr<const idx::ScopeMask> mask;
};

// None ends the run quietly: the running flag clears, while the earlier results and the status
// line stay as they are.
struct Outcome {
  enum class Kind { None, Rows, Error } kind = Kind::None;
  SharedRows rows;
  std::uint64_t total = 0;
  std::optional<CoreError> error;
};

// Step 9: only a run that is still current changes the browser.
void apply_outcome(SearchState& search, const FolderModel& folder_model, BrowserHost& host, const SearchTask& t,
                   Outcome out) {
  if (search.generation != t.generation) return;
  search.running = false;
  if (out.kind == Outcome::Kind::Rows) {
    // The cursor is an index into the results being replaced, so it cannot carry over.
    search.cursor.reset();
    // The count is taken before the filter below. If 3 rows arrive with a total of 40 and one row
    // is internal, the count reads 40 and 2 rows are kept.
    search.match_count = out.total;
    if (folder_model.show_sync_data) {
      search.results = std::move(out.rows);
    } else {
      std::vector<RowHandle> kept;
      kept.reserve(out.rows->size());
      for (std::size_t i = 0; i < out.rows->size(); ++i) {
        if (!model::has_internal_component(out.rows->handle(i)->path())) kept.push_back(out.rows->handle(i));
      }
      search.results = std::make_shared<const RowList>(RowList::of(std::move(kept)));
    }
  } else if (out.kind == Outcome::Kind::Error) {
    host.set_status_line(shared_text(std::string(kSearchFailed) + out.error->full()));
  }
  host.redraw();
}

// Second stage: the query and the row building run as blocking jobs, with the database read of the
// matched ids between them. A failed read gives an Error; a job without a value or a query that
// ends without matches gives None.
void match(const Searcher& searcher, SearchTask t, std::shared_ptr<const idx::ScopeMask> mask) {
  auto make = [t, mask]() -> boost::asio::awaitable<Outcome> {
    Outcome out;
    const std::uint64_t s = ++idx::SEARCH_SEQUENCE;
    // The job captures the shared mask as well as using its raw pointer, which keeps the mask
    // alive until the query returns.
    auto query = runtime::run_blocking(
        [ns = t.ns, q = t.query, mask, s] { return idx::run_query(ns, q, mask.get(), s); });
    std::optional<idx::QueryOutcome> found = co_await std::move(query);
    if (!found || found->kind != idx::QueryOutcome::Kind::Matches) co_return out;
    auto reply = db_jobs::search_load_hits(t.database, std::move(found->matches.ids));
    Result<std::vector<idx::SearchRow>> hits = co_await reply.result();
    if (!hits) {
      out.kind = Outcome::Kind::Error;
      out.error = hits.error();
      co_return out;
    }
    auto build = runtime::run_blocking([hits = std::move(*hits)]() mutable {
      return search::hits_to_rows(std::move(hits));
    });
    std::optional<SharedRows> rows = co_await std::move(build);
    if (!rows) co_return out;
    out.kind = Outcome::Kind::Rows;
    out.rows = std::move(*rows);
    out.total = found->matches.total;
    co_return out;
  };
  searcher.weak
      .spawn(std::move(make),
             [t](Searcher x, std::optional<Outcome> out) {
               // A missing outcome is passed on as None, so a current run still clears the running
               // flag.
               apply_outcome(x.search, x.folder_model, x.host, t, out ? std::move(*out) : Outcome{});
             })
      .detach();
}

// First stage. It ends in match on success, or with a status message on an error. A whole-bucket
// search returns before the scope read, leaving the mask null.
void after_debounce(const Searcher& searcher, SearchTask t) {
  if (searcher.search.generation != t.generation) return;
  auto make = [t]() -> boost::asio::awaitable<Prepared> {
    Prepared out;
    out.load_error = co_await ensure_index(t.ns, t.database);
    if (out.load_error || !t.in_folder) co_return out;
    auto reply = db_jobs::search_scope_dirs(t.database, t.ns, t.folder);
    Result<idx::ScopeMask> mask = co_await reply.result();
    if (!mask) {
      out.scope_error = mask.error();
    } else {
      out.mask = std::make_shared<const idx::ScopeMask>(std::move(*mask));
    }
    co_return out;
  };
  searcher.weak
      .spawn(std::move(make),
             [t](Searcher x, std::optional<Prepared> p) {
               // Checked again because the text may have changed or search mode ended while the
               // index was loading.
               if (x.search.generation != t.generation) return;
               if (!p) {
                 apply_outcome(x.search, x.folder_model, x.host, t, Outcome{});
               } else if (p->load_error) {
                 x.search.running = false;
                 x.host.set_status_line(shared_text(std::string(kSearchIndexReadFailed) + p->load_error->full()));
                 x.host.redraw();
               } else if (p->scope_error) {
                 apply_outcome(x.search, x.folder_model, x.host, t,
                               Outcome{Outcome::Kind::Error, nullptr, 0, p->scope_error});
               } else {
                 // The running flag stays set here, as the same run carries on in match.
                 match(x, t, p->mask);
               }
             })
      .detach();
}

// Index releases waiting out their 300 s; they outlive their browser.
std::map<std::uint64_t, ui::TimerHandle>& release_timers() {
  static auto* timers = new std::map<std::uint64_t, ui::TimerHandle>();
  return *timers;
}

}  // namespace

namespace search {

SharedRows hits_to_rows(std::vector<idx::SearchRow> hits) {
  std::vector<Entry> entries;
  entries.reserve(hits.size());
  for (auto& h : hits) {
    Entry e;
    e.modified = h.modified;
    e.size = h.size;
    e.is_dir = h.is_dir;
    // The path is joined before the name is moved out of the hit. A directory with path "docs/"
    // and name "img" becomes "docs/img/", and a file gets no trailing slash.
    e.path = h.path + h.name;
    if (h.is_dir) e.path += '/';
    e.name = std::move(h.name);
    entries.push_back(std::move(e));
  }
  return data::rows_from_cached(std::move(entries));
}

void start_search(Searcher s) {
  const std::uint64_t g = ++s.search.generation;
  if (!s.search.mode) return;
  if (!s.database || !s.namespace_id) {
    s.host.set_status_line(shared_text(kIndexNotReady));
    s.host.redraw();
    return;
  }
  // The task copies the folder, query, database and scope choice, so navigating or typing during
  // the run cannot alter what it searches.
  SearchTask t{s.folder, s.search.query, *s.database, g, *s.namespace_id, s.search.in_folder};
  s.search.running = true;
  // A newer run replaces the timer: the older one would end stale anyway.
  s.search.debounce = ui::timers().start(kSearchDebounce, [weak = s.weak, t = std::move(t)] {
    weak.update([&](Searcher x) { after_debounce(x, t); });
    return false;
  });
  s.host.redraw();
}

void on_search_input_event(Searcher s, text_input::TextInputEvent event) {
  switch (event) {
    case text_input::TextInputEvent::Changed:
      // The text must be stored first, since start_search copies the query from the state and not
      // from the input box.
      s.search.query = s.search.input->text();
      start_search(s);
      break;
    case text_input::TextInputEvent::Submit:
      // Submitting without results does nothing, because open_search_result rejects index 0 of an
      // empty list.
      open_search_result(s, s.search.cursor.value_or(0));
      break;
    case text_input::TextInputEvent::Cancel:
      close_search(s);
      break;
  }
}

}  // namespace search

// The browser must already be owned by a shared_ptr, or shared_from_this throws; a Searcher
// therefore cannot be made inside the browser's constructor.
Searcher::Searcher(Browser& browser)
    : Navigator(browser),
      database(browser.database),
      namespace_id(browser.namespace_id),
      weak(ui::WeakHandle<Browser>(browser.shared_from_this())) {}

void open_search(Searcher s) {
  // Set before start_search, which returns without starting a run while the mode is off.
  s.search.mode = true;
  s.search.cursor.reset();
  ++s.search.generation;
  s.layout.focus = FocusTarget::Search;
  search::start_search(s);
  s.host.redraw();
}

void close_search(Searcher s) {
  s.search.mode = false;
  // The release timer remembers this number. If closing makes it 8, reopening raises it to 10
  // (once here in open_search, once in start_search), so the timer finds a mismatch and keeps the
  // index.
  const std::uint64_t g = ++s.search.generation;
  s.layout.focus = FocusTarget::List;
  static std::uint64_t next_release = 0;
  const std::uint64_t key = ++next_release;
  release_timers()[key] = ui::timers().start(kIndexRelease, [weak = s.weak, g, ns = s.namespace_id, key] {
    // A browser that is gone always releases; a live one only when search
    // mode stayed closed since.
    bool release = true;
    weak.update([&](Searcher x) { release = x.search.generation == g && !x.search.mode; });
    if (release && ns) {
      boost::asio::post(runtime::core_runtime().executor(), [n = *ns] { idx::forget_index(n); });
    }
    release_timers().erase(key);
    return false;
  });
  s.host.redraw();
}

void open_search_result(Searcher s, std::size_t index) {
  if (!s.search.results || index >= s.search.results->size()) return;
  // The path is copied out first, so nothing after this depends on the results.
  std::string path = (*s.search.results)[index].path();
  close_search(s);
  reveal(s, std::move(path));
}

}  // namespace orvo::browser
