/*
 * Builds repeatable fixtures: connection profiles computed from a number, and database rows
 * computed from a list of keys and a fixed seed, so equal arguments give equal data. The builder
 * expects the tables to exist and wraps the whole fill in one transaction. Parents go in before
 * their children, while byte totals are added up on the way and written back once the rows below
 * are in.
 */
#pragma once
// The desktop shell's benchmark data: saved connections and a metadata
// database of many objects in flat folders, written straight with SQL as an
// index run and a totals rebuild would leave them.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "db/connection.h"
#include "error/error.h"
#include "profiles/profile.h"
#include "bench_must.h"

namespace orvo::bench {

using orvo::bench::must;

// The same n gives the same profile, with numbers padded to at least three digits: 5 gives
// bucket-005. The endpoint depends on n % 3, so three consecutive numbers cover both hosts.
inline profiles::Profile shell_profile(int n) {
  profiles::Profile p;
  p.name = n % 7 == 0 ? "" : fmt::format("Connection {:03} 数据", n);
  p.endpoint = n % 3 == 0 ? "https://s3.example.com" : "https://oss-cn-hangzhou.aliyuncs.com";
  p.region = "us-east-1";
  p.bucket = fmt::format("bucket-{:03}", n);
  p.access_key_id = fmt::format("AKIDBENCH{:03}", n);
  p.secret_access_key = fmt::format("secret-{:03}", n);
  return p;
}

// `objects` objects spread over one namespace a key, `folders_per_ns` flat
// folders in each, with exact folder totals.
inline void build_shell_database(db::Connection& c, const std::vector<std::string>& keys, std::int64_t objects,
                                 int folders_per_ns) {

  must(c.exec("PRAGMA synchronous = OFF; BEGIN"));
  std::int64_t dir_id = 0;
  std::uint64_t seed = 7;
  // keys must not be empty, as its size is the divisor. Division rounds down, here and per folder:
  // 1,000 objects over 2 keys and 10 folders give 500 a namespace and 50 a folder.
  const std::int64_t per_ns = objects / static_cast<std::int64_t>(keys.size());
  for (std::size_t n = 0; n < keys.size(); ++n) {
    const auto ns = static_cast<std::int64_t>(n + 1);
    must(c.prepare("INSERT INTO namespaces (id, key, indexed_at, gen, totals_exact, totals_stamp) "
                   "VALUES (?1, ?2, ?3, 1, 1, ?4)")
             ->bind_all(ns, keys[n], 1'700'000'000 + ns, ns)
             .run());
    // Ids are handed out here and run on across namespaces: with 2 folders each, the first
    // namespace takes 1 to 3 and the second's root is 4.
    const std::int64_t root = ++dir_id;
    must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, '', 1, 1)")
             ->bind_all(root, ns)
             .run());
    auto ins = must(
        c.prepare("INSERT INTO objects (dir, name, is_dir, size, modified, seen_gen) VALUES (?1, ?2, ?3, ?4, ?5, 1)"));
    std::int64_t ns_bytes = 0;
    for (int f = 0; f < folders_per_ns; ++f) {
      const std::int64_t dir = ++dir_id;
      const std::string name = fmt::format("folder-{:02}", f);
      must(c.prepare("INSERT INTO dirs (id, ns, path, last_used, seen_gen) VALUES (?1, ?2, ?3, 1, 1)")
               ->bind_all(dir, ns, name + "/")
               .run());
      // A folder appears twice: as a dirs row whose path ends in a slash, and as an is_dir object
      // under the root without it.
      must(ins.bind_all(root, name, 1, 0, std::optional<std::int64_t>()).run());
      // SQLite takes no new bindings on a stepped statement until it is reset.
      ins.reset();
      const std::int64_t count = per_ns / folders_per_ns;
      std::int64_t bytes = 0;
      for (std::int64_t i = 0; i < count; ++i) {
        // Relies on unsigned wraparound. The size uses the high bits, because the low bits of such
        // a generator repeat in short cycles.
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const auto size = static_cast<std::int64_t>((seed >> 33) % 50'000'000);
        must(ins.bind_all(dir, fmt::format("file-{:05}.bin", i), 0, size,
                          std::optional<std::int64_t>(1'650'000'000 + static_cast<std::int64_t>(seed % 10'000'000)))
                 .run());
        ins.reset();
        bytes += size;
      }
      must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2 WHERE id = ?3")->bind_all(bytes, count, dir).run());
      ns_bytes += bytes;
    }
    // The root's totals cover everything below it, not just its direct children.
    must(c.prepare("UPDATE dirs SET bytes = ?1, files = ?2, folders = ?3 WHERE id = ?4")
             ->bind_all(ns_bytes, per_ns, folders_per_ns, root)
             .run());
  }
  // COMMIT comes first because a checkpoint cannot run inside this connection's own open
  // transaction.
  must(c.exec("COMMIT; PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = NORMAL"));
}

}  // namespace orvo::bench
