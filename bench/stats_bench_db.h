/*
 * Fills existing tables with repeatable rows in one transaction and hands each namespace's key and
 * id back through two vectors. Extensions, sizes and times are drawn from one generator with a
 * fixed seed, so adding, dropping or reordering a draw changes the rows after it. Remainders go to
 * the first small namespaces and the first folders, which keeps the sum at exactly kObjects.
 */
#pragma once
// The statistics benchmarks' synthetic index: 1,000,000 objects in 500
// namespaces (one of 200,000 objects in 4,000 folders, the others about
// 1,600 each in 40), written straight with SQL as an index run and a totals
// rebuild would leave them.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_must.h"
#include "db/connection.h"

namespace orvo::bench::stats_db {

using orvo::bench::must;

constexpr int kNamespaces = 500;
constexpr std::int64_t kObjects = 1'000'000;
constexpr std::int64_t kLargeObjects = 200'000;
constexpr int kLargeFolders = 4'000;
constexpr int kSmallFolders = 40;

// The state moves by a fixed step and the output is a mix of it, so the sequence depends on the
// seed alone and a seed of zero works too.
struct SplitMix {
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53: at least
  // 0, below 1.
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
};

const char* const kExts[] = {"jpg", "png", "txt", "pdf",  "mp4",  "json", "log", "csv", "gz", "zip", "md",
                             "html", "js", "bin", "dat", "iso", "mov", "heic", "docx", "xlsx", ""};

// Rows written straight with SQL, as an index run and a totals rebuild
// would leave them: one root and flat folders per namespace, folder totals
// exact.
void build(db::Connection& c, std::vector<std::string>& keys, std::vector<std::int64_t>& ids) {
  // A negative cache_size counts KiB, so the fill may use about 1 GB; the closing statement sets
  // 32,000 KiB.
  must(c.exec("PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000; BEGIN"));
  SplitMix rng{42};
  std::int64_t dir_id = 0;
  // 800,000 objects over 499 namespaces give 1,603 each, with 103 left over for extra.
  const std::int64_t per_small = (kObjects - kLargeObjects) / (kNamespaces - 1);
  std::int64_t extra = (kObjects - kLargeObjects) % (kNamespaces - 1);
  for (int n = 0; n < kNamespaces; ++n) {
    const std::int64_t ns = n + 1;
    // Appended, not assigned: keys[i] belongs to ids[i] when both vectors arrive empty.
    keys.push_back(fmt::format("https://s3.example.com\nus-east-1\nbucket-{:03}\n", n));
    ids.push_back(ns);
    must(c.prepare("INSERT INTO namespaces (id, key, indexed_at, gen, totals_exact, totals_stamp) "
                   "VALUES (?1, ?2, ?3, 1, 1, ?4)")
             ->bind_all(ns, keys.back(), 1'700'000'000 + ns, ns)
             .run());
    const int folders = n == 0 ? kLargeFolders : kSmallFolders;
    // extra is only touched for the small namespaces, so ids 2 to 104 get 1,604 objects and the
    // later ones 1,603.
    const std::int64_t objects = n == 0 ? kLargeObjects : per_small + (extra-- > 0 ? 1 : 0);
    const std::int64_t root = ++dir_id;
    must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, '', 1, 1)")
             ->bind_all(root, ns)
             .run());
    std::int64_t ns_bytes = 0;
    std::int64_t written = 0;
    for (int f = 0; f < folders; ++f) {
      const std::int64_t dir = ++dir_id;
      const std::string name = fmt::format("folder-{:04}", f);
      // The first folders take the remainder: 1,604 objects over 40 folders put 41 in each of the
      // first four and 40 in the others.
      const std::int64_t count = objects / folders + (f < objects % folders ? 1 : 0);
      std::int64_t bytes = 0;
      must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, ?3, 1, 1)")
               ->bind_all(dir, ns, name + "/")
               .run());
      must(c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, seen_gen) VALUES (?1, ?2, 1, 0, NULL, 1)")
               ->bind_all(root, name)
               .run());
      auto ins = must(c.prepare(
          "INSERT INTO objects (dir, name, is_dir, size, modified, seen_gen) VALUES (?1, ?2, 0, ?3, ?4, 1)"));
      // written runs on across a namespace's folders, so file numbers do not restart with i.
      for (std::int64_t i = 0; i < count; ++i, ++written) {
        const char* ext = kExts[rng.next() % std::size(kExts)];
        const auto file = *ext ? fmt::format("file-{:06}.{}", written, ext) : fmt::format("file-{:06}", written);
        // The exponent is uniform, not the size: a draw of 0.5 gives 65,536 bytes, so about half
        // the files are smaller. Sizes run from 1 byte to just under 4 GiB.
        const auto size = static_cast<std::int64_t>(std::exp2(rng.unit() * 32.0));
        std::optional<std::int64_t> modified;
        // About one file in 20 keeps a null time, and the second draw is then skipped. The others
        // fall within 1,095 days from the base.
        if (rng.next() % 20 != 0) modified = 1'620'000'000 + static_cast<std::int64_t>(rng.next() % 94'608'000);
        must(ins.bind_all(dir, file, size, modified).run());
        ins.reset();
        bytes += size;
      }
      must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2 WHERE id = ?3")->bind_all(bytes, count, dir).run());
      ns_bytes += bytes;
    }
    // objects equals the rows written, as the folder counts above add up to it.
    must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2, folders = ?3 WHERE id = ?4")
             ->bind_all(ns_bytes, objects, folders, root)
             .run());
  }
  must(c.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size = -32000; PRAGMA synchronous = NORMAL"));
}

}  // namespace orvo::bench::stats_db
