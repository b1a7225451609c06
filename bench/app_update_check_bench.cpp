// `orvo update-check` against a release feed on loopback, from process start
// to exit (target under 150 ms), beside `curl -s` fetching the same manifest
// (a process that only does the request). Both are whole processes started
// the same way; the program is the one built with the tests' release key,
// so the check verifies a signed manifest and finds a newer release.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/build_tree.h"
#include "support/process.h"
#include "support/test_env.h"
#include "support/update_feed.h"
#include "update/signature.h"

extern char** environ;

namespace {

using namespace orvo;

std::string sign(const std::string& message) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("orvo-sign-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "msg", std::ios::binary) << message;
  auto r = test::run({"sh", "-c",
                      "openssl pkeyutl -sign -rawin -inkey '" + orvo::test::build_file(ORVO_UPDATE_TEST_KEY_PEM) + "' -in '" +
                          (dir / "msg").string() + "' | base64 -w0"});
  std::filesystem::remove_all(dir);
  if (r.exit_code != 0) std::abort();
  return r.out;
}

struct Feed {
  test::UpdateFeed feed;
  std::string url;
  Feed() {
    const std::string digest = update::sha256_hex_of("package");
    nlohmann::ordered_json m;
    m["version"] = "0.2.0";
    m["notes"] = "说明";
    m["file"] = "orvo-0.2.0.tar.gz";
    m["sha256"] = digest;
    m["size"] = 1024;
    m["signature"] = sign(update::signed_message("0.2.0", digest, 1024, "orvo-0.2.0.tar.gz", "说明"));
    std::filesystem::create_directories(feed.root() / "linux");
    std::ofstream(feed.root() / "linux/latest.json") << m.dump();
    url = feed.url("/linux/latest.json");
    ::setenv("TK_UPDATE_FEED", url.c_str(), 1);
    ::setenv("TK_UPDATE_ALLOW_HTTP", "1", 1);
  }
};

Feed& feed() {
  static Feed f;
  return f;
}

// Runs argv to its end, output thrown away; the exit code.
int run_process(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_UpdateCheckProcess(benchmark::State& s) {
  auto& f = feed();
  for (auto _ : s) {
    if (run_process({orvo::test::build_file(ORVO_TEST_KEYED_PROGRAM), "update-check"}) != 0) std::abort();
  }
  (void)f;
}
BENCHMARK(BM_UpdateCheckProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_CurlSameManifest(benchmark::State& s) {
  auto& f = feed();
  for (auto _ : s) {
    if (run_process({"curl", "-s", "-o", "/dev/null", f.url}) != 0) std::abort();
  }
}
BENCHMARK(BM_CurlSameManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  test::init_test_environment();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
