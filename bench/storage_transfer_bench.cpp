// Storage client transfer speed against moto on loopback, side by side with
// rclone on the same server: a 256 MiB object up and down (streamed, with
// the peak memory those paths add), and 1,000 small PutObject + HeadObject
// with 16 requests in flight.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <spawn.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "storage/client.h"

// Times the same transfers through StorageClient and through rclone child processes, both against
// one local moto server. The first call to peer() starts that server, makes the bucket, writes the
// source files and sets the environment that rclone children inherit, and the later benchmarks
// share it until exit. Coroutines such as upload_file and put_and_head do the client's work, and
// await blocks the benchmark thread until one finishes. Registration order matters, because the
// rclone download reads an object that the client's download benchmark stores.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orvo;

// 268,435,456 bytes, a whole number of the 1 MiB blocks used to write and read the file.
constexpr std::size_t kBig = 256u << 20;
constexpr int kSmall = 1000;

// Returns the child's pid without waiting, so the caller owes it a waitpid. The program is looked
// up in PATH, and a failed start throws.
int spawn(const std::vector<std::string>& argv, const std::string& log = "/dev/null") {
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which outlive the spawn call; the list has to end
  // in a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Output and errors are opened separately and so have separate offsets; O_APPEND keeps one from
  // writing over the other in the shared log.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) throw std::runtime_error("spawn " + argv[0]);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Blocks until the child ends. Gives its exit code, or -1 when a signal ended it, so callers can
// treat any nonzero value as failure.
int run(const std::vector<std::string>& argv) {
  int status = 0;
  waitpid(spawn(argv, (fs::temp_directory_path() / "orvo-storage-bench-rclone.log").string()), &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0 here, which asks the kernel to choose an unused one at bind; getsockname then
  // reads the choice back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Gives the response code of one request, or 0 when no answer came within two seconds. An error
// status such as 404 still counts as an answer, which the start-up wait relies on.
long http_status(const std::string& method, const std::string& url) {
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // Keeps proxy settings in the environment from diverting loopback requests.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 2000L);
  // Claims every byte as consumed, so the body is dropped instead of going to stdout. The plus
  // sign turns the lambda into the plain function pointer a variadic call needs.
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  long st = 0;
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &st);
  curl_easy_cleanup(c);
  return st;
}

// One moto for the whole run, with a bucket, and rclone pointed at it.
struct Peer {
  int pid = -1;
  std::string endpoint;
  std::string bucket = "bench";
  fs::path dir;

  Peer() {
    ::unsetenv("AWS_CA_BUNDLE");  // breaks Debian's rclone
    dir = fs::temp_directory_path() / ("orvo-storage-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const int port = free_port();
    endpoint = "http://127.0.0.1:" + std::to_string(port);
    pid = spawn({"moto_server", "-H", "127.0.0.1", "-p", std::to_string(port)}, (dir / "moto.log").string());
    // Polls until the server answers at all: 2,400 sleeps of 50 ms are two minutes, plus the time
    // the requests take. Running out of tries is not reported here; the bucket request below then
    // fails and throws.
    for (int i = 0; i < 2400 && http_status("GET", endpoint + "/") == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (http_status("PUT", endpoint + "/" + bucket) != 200) throw std::runtime_error("moto did not start");
    ::setenv("RCLONE_CONFIG", (dir / "none.conf").c_str(), 1);
    ::setenv("RCLONE_CONFIG_T_TYPE", "s3", 1);
    ::setenv("RCLONE_CONFIG_T_PROVIDER", "Other", 1);
    ::setenv("RCLONE_CONFIG_T_ENDPOINT", endpoint.c_str(), 1);
    ::setenv("RCLONE_CONFIG_T_ACCESS_KEY_ID", "bench", 1);
    ::setenv("RCLONE_CONFIG_T_SECRET_ACCESS_KEY", "bench", 1);
    ::setenv("RCLONE_CONFIG_T_REGION", "us-east-1", 1);
    ::setenv("RCLONE_CONFIG_T_FORCE_PATH_STYLE", "true", 1);
    // The big file, written in blocks so it is never whole in memory.
    std::ofstream out(dir / "big.bin", std::ios::binary);
    std::string block(1 << 20, '\0');
    for (std::size_t i = 0; i < kBig / block.size(); ++i) {
      // Changes one byte in 64, with values that depend on the block number, so neighbouring
      // blocks differ: block 0 starts with 0, block 1 with 31.
      for (std::size_t j = 0; j < block.size(); j += 64) block[j] = static_cast<char>(i * 31 + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    fs::create_directories(dir / "small");
    // The same text that put_and_head sends for index i, so both sides move equal payloads.
    for (int i = 0; i < kSmall; ++i) std::ofstream(dir / "small" / ("f" + std::to_string(i))) << "small " << i;
  }
  ~Peer() {
    ::kill(pid, SIGTERM);
    // Waits for the server to be gone before its directory, which holds its log, is removed.
    waitpid(pid, nullptr, 0);
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    fs::remove_all(dir, ec);
  }
  // A client whose runtime, connection pool and TLS set-up are already up,
  // so the memory they take once is not counted against a transfer.
  storage::StorageClient warm_client() const;
  storage::StorageClient client() const {
    storage::ClientConfig c;
    c.bucket = bucket;
    c.endpoint = endpoint;
    c.access_key_id = "bench";
    c.secret_access_key = "bench";
    // moto joins a 256 MiB multipart object in Python; on a loaded machine
    // that alone can pass the 60 s request limit.
    c.policy.operation_timeout = std::chrono::minutes(10);
    return *storage::StorageClient::create(c);
  }
};

// Built on first use and destroyed at normal exit, which is what stops the server.
Peer& peer() {
  static Peer p;
  return p;
}

// Peak resident memory since the last reset, in bytes.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel gives this figure in kB: a line with 5120 becomes 5,242,880 bytes. Gives 0 when the
// line is absent.
std::size_t peak_rss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
std::size_t current_rss() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

template <class F>
auto await(F make) {
  // Two layers can fail: the outer one when the task yields nothing, the inner one when the
  // operation returns an error. Blocking here is also what lets callers pass lambdas that capture
  // their locals by reference.
  auto v = runtime::spawn(std::move(make)).wait();
  if (!v || !*v) {
    // exit, not throw: the static peer's destructor then stops moto.
    std::fprintf(stderr, "storage operation failed: %s\n", v ? v->error().full().c_str() : "task lost");
    std::exit(1);
  }
  return std::move(**v);
}

storage::StorageClient Peer::warm_client() const {
  auto c = client();
  // Body pairs the shared owner with a view of its bytes, so the string lives as long as the
  // request holds it.
  auto body = std::make_shared<const std::string>("warm");
  await([&]() { return c.put("warm", storage::http::Body{body, *body}); });
  await([&]() { return c.get("warm"); });
  return c;
}

boost::asio::awaitable<Result<bool>> upload_file(storage::StorageClient c, fs::path file, std::string key) {
  auto w = co_await c.open_write(key);
  if (!w) co_return std::unexpected(w.error());
  std::ifstream in(file, std::ios::binary);
  std::string block(1 << 20, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // A short last read sets the stream's fail state yet still delivers bytes, so the count
    // decides. For a file of exactly 256 blocks, read 257 gives 0 and ends the loop.
    const auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    auto r = co_await w->write(std::string_view(block.data(), n));
    if (!r) co_return std::unexpected(r.error());
  }
  // The upload counts as done after close succeeds; its error is passed on like a failed write.
  auto r = co_await w->close();
  if (!r) co_return std::unexpected(r.error());
  co_return true;
}

boost::asio::awaitable<Result<std::uint64_t>> download_file(storage::StorageClient c, std::string key, fs::path file) {
  auto rd = co_await c.open_read(key);
  if (!rd) co_return std::unexpected(rd.error());
  std::ofstream out(file, std::ios::binary);
  std::uint64_t n = 0;
  for (;;) {
    auto chunk = co_await rd->next();
    if (!chunk) co_return std::unexpected(chunk.error());
    // An empty optional inside a successful result marks the end of the object.
    if (!*chunk) break;
    out.write((*chunk)->data(), static_cast<std::streamsize>((*chunk)->size()));
    n += (*chunk)->size();
  }
  co_return n;
}

void BM_Upload256MiB_Ours(benchmark::State& state) {
  auto& p = peer();
  auto c = p.warm_client();
  std::size_t peak = 0;
  for (auto _ : state) {
    const auto base = current_rss();
    reset_peak();
    await([&]() { return upload_file(c, p.dir / "big.bin", "ours/big.bin"); });
    // The inner min keeps the unsigned subtraction from wrapping: a base of 50 MiB and a peak of
    // 90 add 40, while a peak below the base adds 0.
    peak = std::max(peak, peak_rss() - std::min(peak_rss(), base));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
  state.counters["peak_added_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_Upload256MiB_Rclone(benchmark::State& state) {
  auto& p = peer();
  int round = 0;
  for (auto _ : state) {
    // A new key each time: rclone skips an object it already sent.
    if (run({"rclone", "copyto", (p.dir / "big.bin").string(),
             "t:" + p.bucket + "/rclone/big-" + std::to_string(round++) + ".bin"}) != 0) {
      state.SkipWithError("rclone failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

void BM_Download256MiB_Ours(benchmark::State& state) {
  auto& p = peer();
  auto c = p.warm_client();
  // Stored outside the timed loop. BM_Download256MiB_Rclone fetches this same key, so it has to
  // run after this benchmark.
  await([&]() { return upload_file(c, p.dir / "big.bin", "src/big.bin"); });
  std::size_t peak = 0;
  for (auto _ : state) {
    const auto base = current_rss();
    reset_peak();
    auto n = await([&]() { return download_file(c, "src/big.bin", p.dir / "down-ours.bin"); });
    if (n != kBig) state.SkipWithError("short download");
    peak = std::max(peak, peak_rss() - std::min(peak_rss(), base));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
  state.counters["peak_added_MiB"] = static_cast<double>(peak) / (1 << 20);
}

void BM_Download256MiB_Rclone(benchmark::State& state) {
  auto& p = peer();
  for (auto _ : state) {
    std::error_code ec;
    // Rclone skips a file that is already in place, so the last copy goes first. On the first pass
    // there may be none, which the error_code form accepts.
    fs::remove(p.dir / "down-rclone.bin", ec);
    if (run({"rclone", "copyto", "t:" + p.bucket + "/src/big.bin", (p.dir / "down-rclone.bin").string()}) != 0) {
      state.SkipWithError("rclone failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

boost::asio::awaitable<Result<bool>> put_and_head(storage::StorageClient c, std::string prefix, int n, int width) {
  auto next = std::make_shared<std::atomic<int>>(0);
  auto failures = std::make_shared<std::atomic<int>>(0);
  std::vector<runtime::Task<bool>> workers;
  for (int w = 0; w < width; ++w) {
    workers.push_back(runtime::spawn([c, prefix, n, next, failures]() -> boost::asio::awaitable<bool> {
      // Each fetch-and-increment hands an index to one worker. With n = 1000 and 16 workers, each
      // also draws one number past the end and stops, leaving the counter at 1016.
      for (int i = (*next)++; i < n; i = (*next)++) {
        auto key = prefix + std::to_string(i);
        auto body = std::make_shared<const std::string>("small " + std::to_string(i));
        storage::http::Body payload{body, *body};
        auto put = co_await c.put(key, std::move(payload));
        auto head = co_await c.head(key);
        // A pair counts as one failure even if both requests fail.
        if (!put || !head) ++*failures;
      }
      co_return true;
    }));
  }
  // The failure count is final once all workers have ended, so it is read after this loop.
  for (auto& w : workers) co_await w.result();
  if (*failures) co_return fail(std::to_string(failures->load()) + " requests failed");
  co_return true;
}

void BM_Small1000PutHead16_Ours(benchmark::State& state) {
  auto& p = peer();
  auto c = p.client();
  int round = 0;
  for (auto _ : state) {
    // A new prefix each round, so puts create objects instead of replacing them.
    const std::string prefix = "small-ours/" + std::to_string(round++) + "/f";
    await([&]() { return put_and_head(c, prefix, kSmall, 16); });
  }
  state.SetItemsProcessed(state.iterations() * kSmall);
}

void BM_Small1000Copy16_Rclone(benchmark::State& state) {
  auto& p = peer();
  int round = 0;
  for (auto _ : state) {
    // A new destination each round, or rclone would find the files present and send nothing.
    const std::string dest = "t:" + p.bucket + "/small-rclone/" + std::to_string(round++);
    if (run({"rclone", "copy", "--transfers", "16", (p.dir / "small").string(), dest}) != 0) {
      state.SkipWithError("rclone failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmall);
}

// Real time is needed throughout, since the work happens on runtime threads or in child processes
// that the benchmark thread's CPU time leaves out.
BENCHMARK(BM_Upload256MiB_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload256MiB_Rclone)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download256MiB_Ours)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Download256MiB_Rclone)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small1000PutHead16_Ours)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Small1000Copy16_Rclone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
