#pragma once
// What the benchmarks against moto and rclone share: buckets made once per
// run, folders of numbered keys seeded many at a time, and rclone timed on
// the same server.

#include <benchmark/benchmark.h>

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/process.h"
#include "support/s3_server.h"
#include "support/storage_client.h"

namespace orvo::bench {

// A bucket of `name` on moto (or `server`), made on the first call of the run.
inline const std::string& bucket(const std::string& name, const test::S3Server& server = test::moto()) {
  static auto* made = new std::set<std::pair<int, std::string>>;
  if (auto at = made->find({server.pid, name}); at != made->end()) return at->second;
  server.create_bucket(name);
  return made->insert({server.pid, name}).first->second;
}

// `n` keys under `folder`, spread over 20 subfolders.
inline std::vector<std::string> folder_keys(const std::string& folder, int n = 2000) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) keys.push_back(fmt::format("{}{:02}/{:04}", folder, i % 20, i));
  return keys;
}

inline void seed(const storage::StorageClient& client, const std::vector<std::string>& keys) {
  if (auto e = test::write_keys(client, keys); !e.empty()) throw std::runtime_error(e);
}

// Seconds rclone took for `args` ("lsf", "-R", "t:bucket"...) on moto (or
// `server`), fed
// `input` on its standard input; an rclone that fails stops the benchmark
// with its message.
inline double rclone_seconds_on(const test::S3Server& server, benchmark::State& state,
                                const std::vector<std::string>& args, std::string* out = nullptr,
                                const std::string& input = {}) {
  const auto env = test::rclone_env(server);
  std::vector<std::string> argv{"rclone"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  auto r = test::run(argv, env, input);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  if (out) *out = std::move(r.out);
  return s;
}
inline double rclone_seconds(benchmark::State& state, const std::vector<std::string>& args,
                             std::string* out = nullptr, const std::string& input = {}) {
  return rclone_seconds_on(test::moto(), state, args, out, input);
}

}  // namespace orvo::bench
