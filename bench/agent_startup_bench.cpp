// Start-up of the tool server as a coding agent sees it: from starting
// `orvo-agent mcp --workspace w` to the answer of initialize, with a shared
// metadata database of 1,000,000 object rows indexed for the workspace's
// mount. Target: under 200 ms.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "db/connection.h"
#include "support/build_tree.h"
#include "db/open.h"
#include "profiles/profiles.h"
#include "workspace/agent_config.h"
#include "workspace/workspace_fs.h"

namespace {

namespace fs = std::filesystem;
using namespace orvo;

// The two multiply to the 1,000,000 object rows, because the fill pairs each folder with each file
// number.
constexpr int kDirs = 1000;
constexpr int kObjectsPerDir = 1000;

void check(const Result<void>& r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().full());
}

// Held as a static in prepare(), so the folder goes when the process exits normally. The
// error_code overload keeps a failed removal from throwing out of the destructor.
struct TempRoot {
  fs::path path;
  ~TempRoot() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// A private configuration and data folder, made once per process.
void prepare() {
  static TempRoot temp;
  // A path that is already set marks the work as done, so a later call returns at once.
  if (!temp.path.empty()) return;
  char tmpl[] = "/tmp/orvo-agent-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  temp.path = tmpl;
  // The server started later by fork inherits these variables, and so finds the same configuration
  // and database.
  const fs::path root = temp.path;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);

  // A connection without keys: start-up never touches the storage.
  profiles::Profile p;
  p.name = "p";
  p.endpoint = "http://127.0.0.1:9";
  p.bucket = "bench";
  fs::create_directories(root / "config" / "tavik");
  // The stream is a temporary, so the file is flushed and closed by the end of this statement.
  std::ofstream(root / "config" / "tavik" / "profiles.json") << profiles::profiles_to_json({p});
  workspace::agent_config::Config config;
  config.workspaces.push_back({"w", {workspace::agent_config::MountConfig{"data", "p", "", "", workspace::MountMode::Read}}, {}});
  check(workspace::agent_config::save(config), "saving agent.json");

  workspace::ResolvedMount mount;
  mount.name = "data";
  mount.profile = p;
  // The index rows are filed under this key, so the mount here has to describe the same storage as
  // the one saved in agent.json.
  const std::string ns_key = workspace::storage_identity(mount);
  auto path = db::default_path();
  if (!path) throw std::runtime_error("no data folder");
  {
    // Creates the schema, then the threads are released.
    auto database = db::open(*path, true);
    if (!database) throw std::runtime_error(database.error().full());
  }
  auto c = db::open_connection(*path);
  if (!c) throw std::runtime_error(c.error().full());
  // One transaction spans all the inserts; otherwise SQLite would commit after each statement.
  check(c->exec("BEGIN"), "begin");
  // The fill writes its folders with a literal ns of 1, which relies on this being the first row
  // of a new database. Its seen_gen of 1 equals the gen set here.
  auto ns = c->prepare("INSERT INTO namespaces(key, indexed_at, gen) VALUES (?, 1700000000, 1)");
  if (!ns) throw std::runtime_error(ns.error().full());
  ns->bind(1, ns_key);
  if (!ns->run()) throw std::runtime_error("namespace");
  // With kDirs at 1000 the recursion stops at i = 999, giving d0/ to d999/. The objects come
  // second because they take dirs.id from those rows, and the join has no condition, so 1000
  // folders times 1000 numbers are inserted.
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kDirs - 1) +
      ") INSERT INTO dirs(ns, path, listed_at, last_used, seen_gen) SELECT 1, 'd' || i || '/', 1700000000, "
      "1700000000, 1 FROM n;"
      "WITH RECURSIVE m(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM m WHERE j < " +
      std::to_string(kObjectsPerDir - 1) +
      ") INSERT INTO objects(dir, name, is_dir, size, modified, etag, seen_gen) SELECT dirs.id, 'file-' || m.j || "
      "'.txt', 0, m.j, 1700000000, '\"e\"', 1 FROM dirs, m;";
  check(c->exec(fill), "filling");
  check(c->exec("COMMIT"), "commit");
}

// The answer line of initialize, from the start of the process.
void BM_StartupToInitialize(benchmark::State& state) {
  prepare();
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
      R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
      "\n";
  for (auto _ : state) {
    int in[2], out[2];
    // O_CLOEXEC closes the original ends at exec, while the dup2 copies stay open. Without it the
    // server would hold its own write end of in and never see its input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto start = std::chrono::steady_clock::now();
    const std::string agent = orvo::test::build_file(ORVO_AGENT_BIN);
    const pid_t pid = ::fork();
    // If exec fails, the child exits with 127 and the read loop below meets end of file instead of
    // hanging.
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      ::execl(agent.c_str(), "orvo-agent", "mcp", "--workspace", "w", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (::write(in[1], initialize.data(), initialize.size()) != static_cast<ssize_t>(initialize.size())) {
      throw std::runtime_error("write");
    }
    std::string answer;
    char buf[4096];
    // The answer may arrive in pieces, so reading goes on until the newline that ends it.
    while (answer.find('\n') == std::string::npos) {
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the server ended before answering");
      answer.append(buf, static_cast<std::size_t>(n));
    }
    const auto answered = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(answered - start).count());
    // An error answer is also one line, so the content is checked, after the clock has stopped.
    if (answer.find("\"serverInfo\"") == std::string::npos) throw std::runtime_error("unexpected: " + answer);
    ::close(in[1]);
    // Closing in[1] first is what lets the server finish; waiting before that would block both
    // sides.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the server failed");
  }
  state.counters["object_rows"] = static_cast<double>(kDirs) * kObjectsPerDir;
}
// Manual time makes the value from SetIterationTime count, leaving out pipe setup and the server's
// shutdown.
BENCHMARK(BM_StartupToInitialize)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
