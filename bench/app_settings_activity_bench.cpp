// The 活动 page's figures, each beside its peer of the same run:
// - one refresh pass (the activity statement on the database reader) over
//   1,000,000 audit rows in 10 workspaces, for a frequent workspace and for
//   a rare one with 50 rows, with the (workspace, id) index and without it;
//   the query plan is the label;
// - the tool server's audit write (insert and retention delete, its own
//   writer job body) into that table, with and without the index;
// - how long a browser listing read waits when it is queued on the reader
//   behind a pass, against the same read alone;
// - the page's build and paint of 200 rows, new and filled in place.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>

#include "audit/audit.h"
#include "bench_must.h"
#include "bench_temp.h"
#include "db/open.h"
#include "settings/activity.h"
#include "settings/host/pages.h"
#include "settings/view.h"
#include "store/listing.h"
#include "store/rows.h"
#include "workspace/audit_jobs.h"
#include "workspace_window.h"

namespace {

using namespace orvo;
namespace fs = std::filesystem;

constexpr int kRows = 1000000;
constexpr int kRareRows = 50;

// Rows of workspaces "w0".."w8" in turn, then "rare" now and then: 50 in all.
struct AuditFile {
  fs::path path;
  db::Database database;
  std::int64_t ns = 0;

  explicit AuditFile(bool with_index) {
    path = bench::TempRoot::fresh(with_index ? "indexed" : "plain") / "metadata.sqlite";
    database = bench::must(db::open(path, false));
    auto c = bench::must(db::open_connection(path));
    bench::must(c.exec("BEGIN"));
    const int every = kRows / kRareRows;
    bench::must(c.exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
        "INSERT INTO agent_audit (at, workspace, client_name, client_version, tool, paths, bytes, result, trash) "
        "SELECT 1700000000 + i, CASE WHEN i % {} = {} THEN 'rare' ELSE 'w' || (i % 9) END, 'claude-code', '1.0.0', "
        "CASE WHEN i % 7 = 0 THEN 'rm' ELSE 'read' END, '[\"/docs/file-' || i || '.txt\"]', 100, 'Ok', "
        "CASE WHEN i % 7 = 0 THEN '[\"/docs/.tavik-trash/1700000000000/file-' || i || '.txt\"]' ELSE '[]' END "
        "FROM n",
        kRows - 1, every, every - 1)));
    if (!with_index) bench::must(c.exec("DROP INDEX idx_agent_audit_workspace_id"));
    // A folder of 500 entries for the browser's listing read.
    ns = bench::must(store::namespace_id(c, "bench\nus-east-1\nbucket\n"));
    bench::must(c.exec("COMMIT"));
    std::vector<Entry> entries;
    for (int i = 0; i < 500; ++i) {
      entries.push_back(Entry{1700000000, fmt::format("f{:04}.bin", i), fmt::format("f{:04}.bin", i),
                              static_cast<std::uint64_t>(i), "etag", false});
    }
    bench::must(store::save_listing(c, ns, "", entries, 1700000000));
    bench::must(c.exec("ANALYZE"));
  }

  std::string plan() {
    auto c = bench::must(db::open_connection(path));
    auto st = bench::must(c.prepare(std::string("EXPLAIN QUERY PLAN ") + db_jobs::kAgentAuditList));
    st.bind(1, "rare");
    std::string out;
    while (bench::must(st.step())) out += std::string(out.empty() ? "" : "; ") + std::string(st.text(3));
    return out;
  }
};

AuditFile& file(bool with_index) {
  static AuditFile* indexed = nullptr;
  static AuditFile* plain = nullptr;
  AuditFile*& f = with_index ? indexed : plain;
  if (!f) f = new AuditFile(with_index);
  return *f;
}

void BM_RefreshPass(benchmark::State& state) {
  const bool with_index = state.range(0) != 0;
  const std::string workspace = state.range(1) != 0 ? "rare" : "w3";
  AuditFile& f = file(with_index);
  std::size_t rows = 0;
  for (auto _ : state) {
    auto listed = bench::must(db_jobs::agent_audit_list(f.database, workspace).wait());
    rows = listed.size();
    benchmark::DoNotOptimize(listed);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(f.plan());
}
BENCHMARK(BM_RefreshPass)
    ->ArgNames({"index", "rare"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

void BM_ToolServerAuditWrite(benchmark::State& state) {
  AuditFile& f = file(state.range(0) != 0);
  auto c = bench::must(db::open_connection(f.path));
  audit::AuditRecord record;
  record.workspace = "w5";
  record.client_name = "claude-code";
  record.client_version = "1.0.0";
  record.tool = "rm";
  record.paths = {"/docs/x.txt"};
  record.result = "Ok";
  record.trash = nlohmann::json::array({"/docs/.tavik-trash/1/x.txt"});
  std::int64_t at = 1700000000 + kRows;
  for (auto _ : state) {
    // One row per writer job, as after a quiet spell: its own commit.
    bench::must(audit::write_audit(record, ++at, c));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToolServerAuditWrite)->ArgNames({"index"})->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A listing read sent right after a pass for the rare workspace: the time
// to its answer, against the same read with nothing ahead of it.
void BM_ListingReadBehindAPass(benchmark::State& state) {
  const bool behind = state.range(1) != 0;
  AuditFile& f = file(state.range(0) != 0);
  const std::int64_t ns = f.ns;
  for (auto _ : state) {
    std::optional<db::Reply<std::vector<db_jobs::AuditColumns>>> pass;
    if (behind) pass.emplace(db_jobs::agent_audit_list(f.database, "rare"));
    const auto sent = std::chrono::steady_clock::now();
    auto listing = f.database.submit_read([ns](db::Connection& c) { return store::cached_listing(c, ns, ""); });
    auto got = bench::must(listing.wait());
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
    benchmark::DoNotOptimize(got);
    if (pass) (void)pass->wait();
  }
}
BENCHMARK(BM_ListingReadBehindAPass)
    ->ArgNames({"index", "behind"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

std::vector<settings::AuditRow> audit_rows(int generation) {
  std::vector<settings::AuditRow> rows;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::string> trash;
    if (i % 3 == 0) trash.push_back(fmt::format("/docs/.tavik-trash/{}/file-{}.txt", generation, i));
    rows.push_back({"claude-code 1.0.0", i % 3 == 0 ? "rm" : "read", fmt::format("/docs/g{}/file-{}.txt", generation, i),
                    "Ok", std::move(trash), 1700000000 + generation * 1000 + i});
  }
  return rows;
}

// The page in a scroll area as in the content pane, at the window's
// opening size; each iteration shows 200 rows it has not shown before and
// paints. range(0): 1 builds a new page each time, 0 fills the same one.
void BM_PageOf200Rows(benchmark::State& state) {
  bench::qt_app();
  settings::host::install_agent_pages();
  auto handle = settings::SettingsView::create(theme::current_theme());
  settings::SettingsView& v = *handle;
  settings::agent_config::Workspace ws;
  ws.name = "w";
  ui::update(v, [&](settings::SettingsView& s) {
    s.loading = false;
    settings::set_workspaces(s, {ws}, {});
  });
  QScrollArea root;
  root.setWidgetResizable(true);
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  QWidget* page = nullptr;
  root.setWidget(box);
  root.resize(760, 720);
  root.show();
  QApplication::processEvents();
  const bool fresh = state.range(0) != 0;
  int generation = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto rows = audit_rows(++generation);
    if (fresh && page) {
      delete page;
      page = nullptr;
    }
    state.ResumeTiming();
    ui::update(v, [&](settings::SettingsView& s) {
      s.activity = std::move(rows);
      s.notify();
    });
    if (!page) {
      page = settings::host::render_agent_pages(v, "活动");
      col->addWidget(page);
    }
    QApplication::processEvents();  // the layout
    root.repaint();
  }
}
BENCHMARK(BM_PageOf200Rows)->ArgNames({"new"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
