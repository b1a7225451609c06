// Round trip of tool calls through the real MCP client library over stdio
// (node), against the real orvo-agent serving a bucket on moto with keys in
// the Secret Service: `ls` of a 1,000-entry folder from the index and `stat`
// of one object, 1,000 calls each. Target: `ls` p50 under 2 ms.
// Run under a D-Bus session with an unlocked keyring (as the tests are).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "workspace/agent_config.h"
#include "profiles/profiles.h"
#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace {

using namespace orvo;
using Json = nlohmann::json;

constexpr int kEntries = 1000;
constexpr int kCalls = 1000;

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
  return Json{{"agent", ORVO_AGENT_BIN}, {"workspace", "w"},     {"folder", "/data/f"}, {"entries", kEntries},
              {"object", "/data/f/file-7.txt"}, {"calls", kCalls}, {"env", env}};
}

void BM_ToolRoundTrip(benchmark::State& state) {
  static const Json setup = prepare();
  for (auto _ : state) {
    test::RunResult r = test::run({"node", ORVO_BENCH_DIR "/agent_roundtrip.mjs"}, {{"ORVO_BENCH", setup.dump()}});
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

}  // namespace

int main(int argc, char** argv) {
  orvo::test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  orvo::test::stop_s3_servers();
  return 0;
}
