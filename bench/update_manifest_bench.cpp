// Reading, checking and verifying a release manifest: a typical one and one
// swollen to the body limit by unknown members.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "support/build_tree.h"
#include "update/check.h"
#include "update/manifest.h"
#include "update/signature.h"

namespace {

std::string sign(const std::string& message) {
  // The process id keeps two benchmark runs on one machine from overwriting each other's message.
  const std::string path = "/tmp/orvo-bench-manifest-" + std::to_string(::getpid());
  // The temporary stream is closed at the end of this statement, so the whole message is on disk
  // before openssl opens it.
  std::ofstream(path, std::ios::binary) << message;
  // The raw signature is binary; base64 makes it fit a JSON string, and -w0 keeps line breaks out
  // of it.
  const std::string cmd = "openssl pkeyutl -sign -rawin -inkey '" + orvo::test::build_file(ORVO_UPDATE_TEST_KEY_PEM) + "' -in '" + path +
                          "' | base64 -w0";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p != nullptr && std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (p == nullptr || ::pclose(p) != 0) throw std::runtime_error("openssl failed");
  std::remove(path.c_str());
  return out;
}

std::string manifest(std::size_t padding) {
  // Whole sentences of 54 UTF-8 bytes are appended until 1,400 is reached, giving 26 of them,
  // 1,404 bytes, and never a character cut in half.
  std::string notes;
  while (notes.size() < 1400) notes += "修复了列表在大目录下滚动卡顿的问题；";
  const std::string sha = orvo::update::sha256_hex_of("package");
  nlohmann::ordered_json m;
  m["version"] = "0.2.0";
  m["notes"] = notes;
  m["file"] = "orvo-0.2.0-linux.tar.gz";
  m["sha256"] = sha;
  m["size"] = 48'000'000;
  // The signature covers these five values, which must equal the members set above. "extra" is not
  // among them, so the padding below can be added without signing again.
  m["signature"] = sign(orvo::update::signed_message("0.2.0", sha, 48'000'000, "orvo-0.2.0-linux.tar.gz", notes));
  std::string body = m.dump();
  if (padding > body.size()) {
    nlohmann::ordered_json extra = nlohmann::ordered_json::array();
    // Each entry adds about 221 bytes to the array. Stopping 300 short of the target leaves room
    // for the last entry and the "extra" key, so a padding of 1,000,000 gives a body slightly
    // under that size.
    std::string item(200, 'x');
    while (extra.dump().size() + body.size() < padding - 300) extra.push_back({{"k", item}, {"n", {1, 2, 3}}});
    m["extra"] = extra;
    body = m.dump();
  }
  return body;
}

void run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    auto m = orvo::update::checked_manifest(body);
    if (!m) state.SkipWithError(m.error().c_str());
    benchmark::DoNotOptimize(m);
  }
  state.counters["bytes"] = static_cast<double>(body.size());
}

void BM_TypicalManifest(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count;
  // static keeps the file and openssl work to the first call.
  static const std::string body = manifest(0);
  run(state, body);
}
BENCHMARK(BM_TypicalManifest)->Unit(benchmark::kMicrosecond);

void BM_LargeManifest(benchmark::State& state) {
  static const std::string body = manifest(1'000'000);
  run(state, body);
}
BENCHMARK(BM_LargeManifest)->Unit(benchmark::kMillisecond);

// The parts: reading alone, and the signature check alone.
void BM_ReadTypical(benchmark::State& state) {
  static const std::string body = manifest(0);
  for (auto _ : state) benchmark::DoNotOptimize(orvo::update::read_manifest(body));
}
BENCHMARK(BM_ReadTypical)->Unit(benchmark::kMicrosecond);

void BM_VerifyTypical(benchmark::State& state) {
  static const auto m = *orvo::update::read_manifest(manifest(0));
  // Rebuilt from the parsed fields, as a reader of the manifest has to do, and outside the loop so
  // that only the verification is timed.
  const std::string text = orvo::update::signed_message(m.version, m.sha256, m.size, m.file, m.notes);
  for (auto _ : state) benchmark::DoNotOptimize(orvo::update::verify_signature(text, m.signature));
}
BENCHMARK(BM_VerifyTypical)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
