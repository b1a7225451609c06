// Round trip of tool calls against the real orvo-agent serving a bucket on
// moto with keys in the Secret Service: `ls` of a 1,000-entry folder from the
// index, a page of 10 deep in a 100,000-entry folder of the index, and `stat`
// of one object. Once through the real MCP client library over stdio (node),
// once over raw JSON lines from here to the server's process, once over raw
// lines to the same server code on a thread of this process (what the server
// takes from request line to answer line, beside a pipe floor), and beside
// `stat` a bare HEAD of the same object with libcurl.
// Run under a D-Bus session with an unlocked keyring (as the tests are).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/open.h"
#include "main/startup.h"
#include "store/listing.h"
#include "store/rows.h"
#include "tools/mod.h"
#include "workspace/workspace_fs.h"

#include "workspace/agent_config.h"
#include "profiles/profiles.h"
#include "support/build_tree.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace {

using namespace orvo;
using Json = nlohmann::json;

constexpr int kEntries = 1000;
constexpr int kCalls = 1000;
constexpr int kBigEntries = 100'000;
// Pages deep in the big folder cost a whole-folder read each today.
constexpr int kDeepCalls = 200;

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Json prepare() {
  if (env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) {
    throw std::runtime_error("no D-Bus session: run under dbus-run-session with an unlocked keyring");
  }
  const test::S3Server& s3 = test::moto();
  const std::string bucket = test::fresh_bucket(s3);
  storage::StorageClient client = test::client_for(s3, bucket);
  std::vector<std::string> keys;
  for (int i = 0; i < kEntries; ++i) keys.push_back("data/f/file-" + std::to_string(i) + ".txt");
  if (auto e = test::write_keys(client, keys); !e.empty()) throw std::runtime_error("seeding: " + e);

  profiles::Profile moto;
  moto.name = "bench-moto";
  moto.endpoint = s3.endpoint;
  moto.region = s3.region;
  moto.bucket = bucket;
  moto.access_key_id = s3.access_key;
  moto.secret_access_key = s3.secret_key;
  if (auto saved = profiles::save_profiles({moto}); !saved) throw std::runtime_error(saved.error().full());
  workspace::agent_config::Config config;
  config.workspaces.push_back(
      {"w", {workspace::agent_config::MountConfig{"data", "bench-moto", "", "data", workspace::agent_config::MountMode::Read}}, {}});
  if (auto saved = workspace::agent_config::save(config); !saved) throw std::runtime_error(saved.error().full());

  Json env = Json::object();
  for (const char* name : {"HOME", "PATH", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    env[name] = env_or_empty(name);
  }
  // A 100,000-entry folder known only to the index, stored as a listing
  // would store it.
  {
    auto database = db::open(*db::default_path(), true);
    if (!database) throw std::runtime_error(database.error().full());
    workspace::Mount mount;
    mount.name = "data";
    mount.profile = moto;
    mount.prefix = "data";
    std::vector<Entry> big;
    for (int i = 0; i < kBigEntries; ++i) {
      Entry e;
      e.name = fmt::format("obj-{:06}.bin", i);
      e.path = "data/big/" + e.name;
      e.size = static_cast<std::uint64_t>(i);
      e.modified = 1'700'000'000 + i;
      e.etag = fmt::format("{:032x}", i);
      big.push_back(std::move(e));
    }
    auto saved = database->submit_write([key = workspace::storage_identity(mount), big = std::move(big)](
                                            db::Connection& c) -> Result<void> {
      ORVO_TRY(ns, store::namespace_id(c, key));
      ORVO_CHECK(store::save_listing(c, ns, "data/big/", big, 1'700'000'000));
      return {};
    });
    if (auto r = saved.wait(); !r) throw std::runtime_error(r.error().full());
  }

  return Json{{"agent", orvo::test::build_file(ORVO_AGENT_BIN)}, {"workspace", "w"},     {"folder", "/data/f"}, {"entries", kEntries},
              {"object", "/data/f/file-7.txt"}, {"calls", kCalls}, {"env", env},
              {"head_url", fmt::format("{}/{}/data/f/file-7.txt", s3.endpoint, bucket)},
              {"head_sigv4", fmt::format("aws:amz:{}:s3", s3.region)},
              {"head_keys", s3.access_key + ":" + s3.secret_key}};
}

struct Percentiles {
  double p50, p95, max;
};

Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.5), at(0.95), ms.back()};
}

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// How the server runs: its own process as a client starts it, or the same
// server code on a thread of this process, where the time of a call is
// what the server takes from reading the request line to writing the
// answer line, plus two in-process pipe hops.
enum class Host { Process, InProcess };

// orvo-agent over two pipes, one JSON line each way.
class RawSession {
 public:
  explicit RawSession(const Json& setup, Host host = Host::Process) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (host == Host::InProcess) {
      server_ = std::thread([in0 = in[0], out1 = out[1], name = setup["workspace"].get<std::string>()] {
        auto served = agent_main::run({"mcp", "--workspace", name}, in0, out1);
        if (!served) std::fprintf(stderr, "in-process server: %s\n", served.error().full().c_str());
        ::close(in0);
        ::close(out1);
      });
      to_ = in[1];
      from_ = out[0];
      handshake();
      return;
    }
    const std::string agent = orvo::test::build_file(ORVO_AGENT_BIN);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (const auto& [name, value] : setup["env"].items()) ::setenv(name.c_str(), value.get<std::string>().c_str(), 1);
      ::execl(agent.c_str(), "orvo-agent", "mcp", "--workspace", "w", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    handshake();
  }
  ~RawSession() {
    ::close(to_);
    if (server_.joinable()) {
      server_.join();
    } else {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    ::close(from_);
  }

  void handshake() {
    call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
         R"("capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})");
    send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  }

  // One request line out, its answer line back.
  std::string call(const std::string& line) {
    send(line);
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string answer = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return answer;
      }
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("the server ended");
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  void send(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("write");
  }
  pid_t pid_ = -1;
  std::thread server_;
  int to_ = -1, from_ = -1;
  std::string buffer_;
};

std::string tool_call(int id, const std::string& name, const Json& args) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", name}, {"arguments", args}}}}
      .dump();
}

Percentiles timed_calls(RawSession& session, const std::string& name, const Json& args, int n,
                        const std::string& must_hold) {
  std::vector<double> ms;
  const int warm = std::min(n, 50);
  for (int i = 0; i < n + warm; ++i) {
    const std::string line = tool_call(i + 1, name, args);
    const auto t = std::chrono::steady_clock::now();
    const std::string answer = session.call(line);
    const double took = ms_since(t);
    if (answer.find(must_hold) == std::string::npos) throw std::runtime_error(name + ": " + answer.substr(0, 400));
    if (i >= warm) ms.push_back(took);  // the first ones warm up
  }
  return percentiles(std::move(ms));
}

// A bare HEAD of the object with libcurl (its own SigV4 signing) on one
// kept-alive connection: the floor of a stat.
class BareHead {
 public:
  explicit BareHead(const Json& setup)
      : url_(setup["head_url"]), sigv4_(setup["head_sigv4"]), keys_(setup["head_keys"]), curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_AWS_SIGV4, sigv4_.c_str());
    curl_easy_setopt(curl_, CURLOPT_USERPWD, keys_.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  }
  ~BareHead() { curl_easy_cleanup(curl_); }
  double timed() {
    const auto t = std::chrono::steady_clock::now();
    const CURLcode rc = curl_easy_perform(curl_);
    const double took = ms_since(t);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (rc != CURLE_OK || status != 200) throw std::runtime_error("HEAD failed: " + std::to_string(status));
    return took;
  }

 private:
  std::string url_, sigv4_, keys_;
  CURL* curl_;
};

// `stat` and the bare HEAD taken in turns, so that both meet the same load:
// the p50 of each, and the p50 of the difference of each pair.
void stat_beside_head(benchmark::State& state, RawSession& session, const Json& setup, int n) {
  BareHead head(setup);
  std::vector<double> stat_ms, head_ms, diff_ms;
  for (int i = 0; i < n + 50; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const std::string answer = session.call(tool_call(i + 1, "stat", {{"path", setup["object"]}}));
    const double s = ms_since(t);
    if (answer.find(R"("etag")") == std::string::npos) throw std::runtime_error("stat: " + answer.substr(0, 400));
    const double h = head.timed();
    if (i < 50) continue;
    stat_ms.push_back(s);
    head_ms.push_back(h);
    diff_ms.push_back(s - h);
  }
  auto p50 = [](std::vector<double> v) { return percentiles(std::move(v)).p50; };
  state.counters["stat_p50_ms"] = p50(stat_ms);
  state.counters["stat_p95_ms"] = percentiles(stat_ms).p95;
  state.counters["bare_head_p50_ms"] = p50(head_ms);
  state.counters["stat_minus_head_p50_ms"] = p50(diff_ms);
}

void report(benchmark::State& state, const std::string& what, const Percentiles& p) {
  state.counters[what + "_p50_ms"] = p.p50;
  state.counters[what + "_p95_ms"] = p.p95;
}

void BM_ToolRoundTrip(benchmark::State& state) {
  static const Json setup = prepare();
  for (auto _ : state) {
    test::RunResult r = test::run({"node", orvo::test::source_file("bench/agent_roundtrip.mjs")}, {{"ORVO_BENCH", setup.dump()}});
    if (r.exit_code != 0) throw std::runtime_error("node: " + r.out + r.err);
    const Json figures = Json::parse(r.out.substr(r.out.rfind('{', r.out.rfind("\"ls\""))));
    for (const char* tool : {"ls", "stat"}) {
      for (const char* q : {"p50", "p95", "max"}) {
        state.counters[std::string(tool) + "_" + q + "_ms"] = figures[tool][q].get<double>();
      }
    }
  }
}
BENCHMARK(BM_ToolRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

// The same calls over raw JSON lines, a stat beside a bare HEAD.
void BM_ToolRawLines(benchmark::State& state) {
  static const Json setup = prepare();
  for (auto _ : state) {
    RawSession session(setup);
    // One live listing stores the folder in the index.
    session.call(tool_call(1, "ls", {{"path", setup["folder"]}, {"fresh", true}, {"limit", 1000}}));
    report(state, "ls1000", timed_calls(session, "ls", {{"path", setup["folder"]}, {"limit", 1000}}, kCalls,
                                        R"("source":"index")"));
    const std::string deep = tools::encode_cursor("/data/big/obj-071234.bin");
    report(state, "ls10_of_100k",
           timed_calls(session, "ls", {{"path", "/data/big"}, {"limit", 10}, {"cursor", deep}}, kDeepCalls,
                       "obj-071244.bin"));
    stat_beside_head(state, session, setup, kCalls);
  }
}
BENCHMARK(BM_ToolRawLines)->Iterations(1)->Unit(benchmark::kSecond);

// The floor under the in-process figures: a thread that answers each line
// over the same kind of pipes with a canned line as long as the real answer.
double pipe_floor_p50(std::size_t answer_bytes, int n) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::thread echo([in0 = in[0], out1 = out[1], answer_bytes] {
    const std::string answer = std::string(answer_bytes, 'x') + "\n";
    char buf[65536];
    for (;;) {
      const ssize_t got = ::read(in0, buf, sizeof buf);
      if (got <= 0) break;
      for (std::size_t done = 0; done < answer.size();) {
        const ssize_t put = ::write(out1, answer.data() + done, answer.size() - done);
        if (put <= 0) return;
        done += static_cast<std::size_t>(put);
      }
    }
    ::close(out1);
  });
  std::vector<double> ms;
  std::string request = tool_call(1, "ls", {{"path", "/data/f"}, {"limit", 1000}}) + "\n";
  std::string buffer;
  for (int i = 0; i < n + 50; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (::write(in[1], request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("write");
    buffer.clear();
    while (buffer.find('\n') == std::string::npos) {
      char buf[65536];
      const ssize_t got = ::read(out[0], buf, sizeof buf);
      if (got <= 0) throw std::runtime_error("echo ended");
      buffer.append(buf, static_cast<std::size_t>(got));
    }
    if (i >= 50) ms.push_back(ms_since(t));
  }
  ::close(in[1]);
  echo.join();
  ::close(in[0]);
  ::close(out[0]);
  return percentiles(std::move(ms)).p50;
}

// The same calls served by the server code on a thread of this process,
// beside the pipe floor of answers of the same length.
void BM_ToolServedInProcess(benchmark::State& state) {
  static const Json setup = prepare();
  for (auto _ : state) {
    std::size_t ls_bytes = 0, deep_bytes = 0;
    {
      RawSession session(setup, Host::InProcess);
      ls_bytes = session.call(tool_call(1, "ls", {{"path", setup["folder"]}, {"fresh", true}, {"limit", 1000}})).size();
      report(state, "ls1000", timed_calls(session, "ls", {{"path", setup["folder"]}, {"limit", 1000}}, kCalls,
                                          R"("source":"index")"));
      const std::string deep = tools::encode_cursor("/data/big/obj-071234.bin");
      const Json deep_args = {{"path", "/data/big"}, {"limit", 10}, {"cursor", deep}};
      deep_bytes = session.call(tool_call(1, "ls", deep_args)).size();
      report(state, "ls10_of_100k", timed_calls(session, "ls", deep_args, kDeepCalls, "obj-071244.bin"));
      stat_beside_head(state, session, setup, kCalls);
    }
    state.counters["pipe_floor_ls1000_p50_ms"] = pipe_floor_p50(ls_bytes, kCalls);
    state.counters["pipe_floor_ls10_p50_ms"] = pipe_floor_p50(deep_bytes, kCalls);
  }
}
BENCHMARK(BM_ToolServedInProcess)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orvo::test::stop_s3_servers();
  // The run's HOME, configuration, database and server log.
  std::error_code ec;
  std::filesystem::remove_all(orvo::test::temp_root(), ec);
  return 0;
}
