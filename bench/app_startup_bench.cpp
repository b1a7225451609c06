// From process start to the main window's first painted frame, with 200
// saved connections and a metadata database of 1,000,000 objects (target
// under 400 ms). Each iteration starts this program again as a child that
// runs the program's own start (the database thread, the application, the
// launch) and reports the monotonic time of the first paint of the main
// window and whether the start-up load was still running then (the window
// never waits for it). Beside it, its floor: a child that shows a bare Qt
// window of the same size and reports its first paint.
//
// Uses the platform of the environment: run it under xvfb-run with
// QT_QPA_PLATFORM=xcb for a real X server, or offscreen.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <nlohmann/json.hpp>

#include "db/open.h"
#include "db/schema.h"
#include "main/launch.h"
#include "main/main_window.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "profiles/profiles.h"
#include "shell_bench_data.h"
#include "state/state.h"
#include "shell/view.h"
#include "workspace_model/workspace.h"

extern char** environ;

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 200;
constexpr std::int64_t kObjects = 1'000'000;

std::string self_path;

std::int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// Reports the first paint of `window` on standard output and ends the loop.
class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::function<bool()> loading) : window_(window), loading_(std::move(loading)) {}
  bool eventFilter(QObject* obj, QEvent* event) override {
    if (!done_ && event->type() == QEvent::Paint && obj == window_) {
      done_ = true;
      std::printf("%lld %d\n", static_cast<long long>(now_ns()), loading_() ? 1 : 0);
      std::fflush(stdout);
      QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  QWidget* window_;
  std::function<bool()> loading_;
  bool done_ = false;
};

int child_orvo(int argc, char** argv) {
  db::spawn_open();
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  main::Launched l = main::launch();
  if (l.error) return 1;
  auto ws = l.window->content()->workspace();
  FirstPaint probe(l.window->content(), [ws] { return ws->loading; });
  l.window->content()->installEventFilter(&probe);
  return app.exec();
}

int child_bare(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.resize(main::kWindowWidth, main::kWindowHeight);
  FirstPaint probe(&window, [] { return false; });
  window.installEventFilter(&probe);
  window.show();
  return app.exec();
}

struct Fixture {
  std::filesystem::path dir;
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("orvo-startup-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    ::setenv("TK_UPDATE_DISABLE", "1", 1);
    for (const char* sub : {"home", "config", "data", "cache"}) std::filesystem::create_directories(dir / sub);
    profiles::ProfileList list;
    std::vector<std::string> keys;
    for (int n = 0; n < kConnections; ++n) {
      list.push_back(bench::shell_profile(n));
      keys.push_back(profiles::storage_identity(list.back()));
    }
    // Keys inline, as an older version wrote them: the load makes no
    // Secret Service calls (the window waits for none either way).
    nlohmann::ordered_json arr = nlohmann::ordered_json::parse(profiles::profiles_to_json(list));
    for (std::size_t k = 0; k < list.size(); ++k) {
      arr[k]["access_key_id"] = list[k].access_key_id;
      arr[k]["secret_access_key"] = list[k].secret_access_key;
    }
    state::State st;
    st.sync_connections(list);
    write_config("profiles.json", arr.dump(2));
    write_config(state::kFileName, state::to_json(st));
    const auto db_file = *db::default_path();
    std::filesystem::create_directories(db_file.parent_path());
    auto w = bench::must(db::open_connection(db_file));
    bench::must(db::create_schema(w));
    bench::build_shell_database(w, keys, kObjects, 20);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  static void write_config(std::string_view name, const std::string& bytes) {
    const auto path = paths::config_file(name);
    bench::must(paths::create_config_dir_for(path));
    bench::must(platform::replace_file(path, bytes));
  }
};

// Starts a child in `mode` and returns its first paint's time after the
// spawn, in seconds, and whether the load was still running then.
std::pair<double, bool> run_child(const char* mode) {
  int out[2];
  if (::pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> argv{self_path.data(), const_cast<char*>(mode), nullptr};
  const std::int64_t start = now_ns();
  pid_t pid = 0;
  if (posix_spawn(&pid, self_path.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  long long painted = 0;
  int loading = 0;
  if (std::sscanf(text.c_str(), "%lld %d", &painted, &loading) != 2) {
    std::fprintf(stderr, "child %s printed \"%s\"\n", mode, text.c_str());
    std::abort();
  }
  return {static_cast<double>(painted - start) / 1e9, loading != 0};
}

void BM_StartToFirstPaint(benchmark::State& s, const char* mode) {
  static Fixture f;
  // One start not counted: the font caches under the fresh XDG_CACHE_HOME
  // are built once, as on any machine the program ran on before.
  run_child(mode);
  int waited = 0;
  for (auto _ : s) {
    auto [seconds, loading] = run_child(mode);
    s.SetIterationTime(seconds);
    if (loading) ++waited;
  }
  s.counters["painted_during_load"] = static_cast<double>(waited) / static_cast<double>(s.iterations());
}
BENCHMARK_CAPTURE(BM_StartToFirstPaint, orvo, "--child-orvo")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StartToFirstPaint, bare_qt_window, "--child-bare")
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  self_path = std::filesystem::canonical("/proc/self/exe").string();
  if (argc > 1 && std::string(argv[1]) == "--child-orvo") return child_orvo(1, argv);
  if (argc > 1 && std::string(argv[1]) == "--child-bare") return child_bare(1, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
