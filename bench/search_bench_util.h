#pragma once
// Shared by the name-search benchmarks: synthetic names that look like the
// last components of real bucket keys (about 30 bytes on average), resident
// memory, and timing a helper program.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/open.h"
#include "db/schema.h"

extern char** environ;

namespace orvo::bench {

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The i-th synthetic object name; the same i always gives the same name.
inline std::string synthetic_name(std::uint64_t i) {
  static const char* words[] = {
      "report",  "invoice", "backup",   "photo",   "draft",   "final",  "summary", "budget", "meeting",
      "notes",   "design",  "contract", "scan",    "export",  "data",   "client",  "release", "build",
      "archive", "music",   "video",    "project", "readme",  "config", "schema",  "test",   "log",
      "Résumé",  "Übersicht", "年度报告", "会议纪要", "Quarterly", "Sales", "Team",  "Offsite", "thumbnail"};
  static const char* exts[] = {"jpg", "png", "pdf", "docx", "xlsx", "txt", "mp4", "json", "csv", "tar.gz", "log", "md"};
  constexpr std::size_t kWords = sizeof words / sizeof *words;
  constexpr std::size_t kExts = sizeof exts / sizeof *exts;
  const std::uint64_t h = mix(i);
  const char* ext = exts[(h >> 8) % kExts];
  char buf[128];
  switch (h % 5) {
    case 0:  // camera
      std::snprintf(buf, sizeof buf, "IMG_%04u%02u%02u_%06u_HDR.%s", 2015u + static_cast<unsigned>((h >> 16) % 10),
                    1u + static_cast<unsigned>((h >> 20) % 12), 1u + static_cast<unsigned>((h >> 24) % 28),
                    static_cast<unsigned>((h >> 32) % 1000000), ext);
      break;
    case 1:
      std::snprintf(buf, sizeof buf, "%s-%s-%s_%u.%s", words[(h >> 16) % kWords], words[(h >> 24) % kWords],
                    words[(h >> 48) % kWords], static_cast<unsigned>((h >> 32) % 100000), ext);
      break;
    case 2:
      std::snprintf(buf, sizeof buf, "%s %s %s (%u).%s", words[(h >> 16) % kWords], words[(h >> 24) % kWords],
                    words[(h >> 48) % kWords], static_cast<unsigned>((h >> 32) % 20), ext);
      break;
    case 3:
      std::snprintf(buf, sizeof buf, "part-%05u-%08x-c000.snappy.%s", static_cast<unsigned>((h >> 16) % 100000),
                    static_cast<unsigned>(h >> 32), ext);
      break;
    default:
      std::snprintf(buf, sizeof buf, "%s_%s_%s_v%u.%s", words[(h >> 16) % kWords], words[(h >> 40) % kWords],
                    words[(h >> 52) % kWords], static_cast<unsigned>((h >> 32) % 50), ext);
  }
  return buf;
}

// A new metadata database at `path` whose namespace 1 holds n objects with
// synthetic names spread over 20,000 folders; returns the names' bytes.
inline std::uint64_t fill_name_db(const std::filesystem::path& path, std::uint64_t n) {
  auto c = db::open_connection(path);
  if (!c || !db::create_schema(*c)) std::abort();
  std::uint64_t bytes = 0;
  if (!c->exec("BEGIN; INSERT INTO namespaces (id, key) VALUES (1, 'bench');")) std::abort();
  for (int d = 1; d <= 20000; ++d) {
    auto st = c->prepare("INSERT INTO dirs (id, ns, path, last_used) VALUES (?1, 1, ?2, 0)");
    st->bind(1, d).bind(2, "folder-" + std::to_string(d) + "/");
    if (!st->run()) std::abort();
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::string name = synthetic_name(i);
    bytes += name.size();
    auto st = c->prepare("INSERT INTO objects (id, dir, name, is_dir, size) VALUES (?1, ?2, ?3, 0, 1)");
    st->bind(1, static_cast<std::int64_t>(i + 1)).bind(2, static_cast<std::int64_t>(1 + i % 20000)).bind(3, name);
    if (!st->run()) std::abort();
  }
  if (!c->exec("COMMIT;")) std::abort();
  return bytes;
}

// Resident set of this process in bytes.
inline std::int64_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// Runs argv (looked up on PATH) with its output to /dev/null; the wall time
// in seconds, or -1 when it could not run.
inline double time_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Not /dev/null: grep notices that and stops at the first match.
  char out_path[] = "/tmp/orvo-bench-out-XXXXXX";
  const int out_fd = mkstemp(out_path);
  if (out_fd < 0) return -1;
  unlink(out_path);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_fd);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(k, v.size() - 1)];
}

}  // namespace orvo::bench
