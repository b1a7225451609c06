// Unpacking a release-sized package: 4,000 entries totalling 1 GiB as ZIP
// and as tar.gz, beside unzip and tar on the same files in the same run; and
// a bomb (10 bytes declared, 1.5 GiB inside) stopped at 1 GiB + 1 byte,
// beside unzip writing a 1 GiB file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "bench_temp.h"
#include "support/process.h"
#include "update/extract.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Hexadecimal text of random bytes (about 2:1 under deflate), a different
// slice for every file; compressed at level 1 to keep the set-up short.
constexpr const char* kMake = R"(
import os, struct, sys, tarfile, zipfile, io, zlib
kind, out = sys.argv[1], sys.argv[2]
block = os.urandom(1 << 19).hex().encode()
block2 = block + block
SIZE = (1 << 30) // 4000
def part(i):
    at = (i * 7919) % len(block)
    return block2[at:at + SIZE]
if kind == "zip":
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for i in range(4000):
            z.writestr("app/lib/%02d/part%04d.bin" % (i % 40, i), part(i))
elif kind == "tgz":
    with tarfile.open(out, "w:gz", compresslevel=1) as t:
        for i in range(4000):
            data = part(i)
            info = tarfile.TarInfo("app/lib/%02d/part%04d.bin" % (i % 40, i))
            info.size = len(data)
            t.addfile(info, io.BytesIO(data))
else:
    total = int(sys.argv[3])
    zeros = bytes(16 << 20)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        with z.open("app/orvo", "w") as w:
            for _ in range(total // len(zeros)):
                w.write(zeros)
    if kind == "bomb":
        data = bytearray(open(out, "rb").read())
        eocd = data.rfind(b"PK\x05\x06")
        cd = struct.unpack_from("<I", data, eocd + 16)[0]
        local = struct.unpack_from("<I", data, cd + 42)[0]
        struct.pack_into("<I", data, cd + 24, 10)
        struct.pack_into("<I", data, local + 22, 10)
        open(out, "wb").write(bytes(data))
)";

// Makes a package on first use and returns the same file afterwards, so a benchmark and its peer
// unpack identical bytes. "zip" and "tgz" hold 4,000 parts of 268,435 bytes (1 GiB / 4000, rounded
// down), cut from a doubled block so that a slice starting near the end still has its full length.
const fs::path& made(const std::string& kind, const std::string& total = "0") {
  static std::map<std::string, fs::path> cache;
  // The kind alone is the key: a later call with another total gets the package already made.
  // References into a std::map survive later insertions, so callers may keep the result.
  auto& p = cache[kind];
  if (p.empty()) {
    p = orvo::bench::TempRoot::fresh("packages") / kind;
    // Under python3 -c the arguments after the script start at sys.argv[1]: kind, output path,
    // total. Only the kinds other than "zip" and "tgz" read the total.
    const auto r = orvo::test::run({"python3", "-c", kMake, kind, p.string(), total});
    if (r.exit_code != 0) {
      std::fprintf(stderr, "making %s failed: %s\n", kind.c_str(), r.err.c_str());
      std::abort();
    }
  }
  return p;
}

// Runs one unpacking per iteration into a new output folder. The callable returns an empty string
// on success and the error text otherwise.
template <class Run>
void timed(benchmark::State& state, Run&& run) {
  for (auto _ : state) {
    const fs::path out = orvo::bench::TempRoot::fresh("out");
    ::sync();  // the previous iteration's writes are not this one's
    // The clock starts after the folder and the sync and is read again before remove_all, so
    // neither set-up nor clean-up is counted. The benchmarks using this must be registered with
    // UseManualTime, or the time reported here is ignored.
    const auto t0 = Clock::now();
    const std::string failure = run(out);
    state.SetIterationTime(seconds_since(t0));
    fs::remove_all(out);
    // Checked after the removal, so a failed run leaves no output folder behind. Returning also
    // leaves the iteration loop, which SkipWithError does not do by itself.
    if (!failure.empty()) return state.SkipWithError(failure.c_str());
  }
}

// Runs a shell command and turns its exit code into the empty-on-success string that timed
// expects. The time of a peer therefore includes starting the shell and the tool.
std::string peer(const std::string& command) {
  const auto r = orvo::test::run({"sh", "-c", command});
  return r.exit_code == 0 ? "" : "peer failed: " + r.err;
}

void BM_ExtractZip(benchmark::State& state) {
  const fs::path& zip = made("zip");
  timed(state, [&](const fs::path& out) {
    auto r = orvo::update::extract_zip(zip, out);
    // The return type is spelled out because both branches must give a std::string for timed.
    return r ? std::string() : r.error();
  });
}
BENCHMARK(BM_ExtractZip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerUnzip(benchmark::State& state) {
  const fs::path& zip = made("zip");
  timed(state, [&](const fs::path& out) { return peer("unzip -q '" + zip.string() + "' -d '" + out.string() + "'"); });
}
BENCHMARK(BM_PeerUnzip)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_ExtractTarGz(benchmark::State& state) {
  const fs::path& tgz = made("tgz");
  timed(state, [&](const fs::path& out) {
    auto r = orvo::update::extract_tar_gz(tgz, out);
    return r ? std::string() : r.error();
  });
}
BENCHMARK(BM_ExtractTarGz)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerTarXzf(benchmark::State& state) {
  const fs::path& tgz = made("tgz");
  timed(state, [&](const fs::path& out) { return peer("tar -xzf '" + tgz.string() + "' -C '" + out.string() + "'"); });
}
BENCHMARK(BM_PeerTarXzf)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_BombStopped(benchmark::State& state) {
  // 3 << 29 is 1,610,612,736 bytes, written as 96 blocks of 16 MiB of zeros. The script then
  // overwrites the uncompressed size in both the central directory and the local header with 10,
  // leaving the compressed data as it was.
  const fs::path& bomb = made("bomb", std::to_string(3ull << 29));
  std::uintmax_t written = 0;
  timed(state, [&](const fs::path& out) {
    auto r = orvo::update::extract_zip(bomb, out);
    // Reads the partial file that the stopped extraction leaves in place. This overload of
    // file_size throws if the file is missing, so an extractor that deletes its partial output
    // would need a change here.
    written = fs::file_size(out / "app/orvo");
    // A successful extraction is the failure case here; the test of r comes first so that error()
    // is read only when there is an error. The message is compared word for word, so rewording it
    // in the extractor makes this benchmark report a failure.
    if (r || r.error() != "安装包解压后太大") return std::string("the bomb was not stopped");
    // Exactly one byte past 1 GiB: enough to show that the limit was crossed, with nothing further
    // written.
    if (written != (1ull << 30) + 1) return std::string("the bomb was stopped at another size");
    return std::string();
  });
  state.counters["written_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_BombStopped)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

void BM_PeerUnzipWrites1GiB(benchmark::State& state) {
  // 1 << 30 is 64 blocks of 16 MiB. This kind takes the same branch of the script as the bomb but
  // keeps its true sizes, so unzip sees an ordinary archive.
  const fs::path& zip = made("zeros", std::to_string(1ull << 30));
  timed(state, [&](const fs::path& out) { return peer("unzip -q '" + zip.string() + "' -d '" + out.string() + "'"); });
}
BENCHMARK(BM_PeerUnzipWrites1GiB)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
