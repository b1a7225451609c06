#pragma once
// Ours beside a peer program doing the same work on the same server, in
// turns: a first pair not counted (whoever goes first after the seeding pays
// for the caches it left), then pairs in which the side going first
// alternates, so both meet the same load of a shared machine. Every turn is
// printed, and the medians; the ratio is taken pair by pair. The peer is a
// process and we are timed in-process with a client built already, so its
// process start (`rclone version` with the same config) is measured on its
// own and the ratio given with and without it. Where the server keeps a log
// of its requests (RGW), each side's time as the server saw it is read from
// it too: from the start of a side's first request to the end of its last.

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/process.h"

namespace orvo::bench {

using Env = std::map<std::string, std::optional<std::string>>;

inline double seconds_of(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The requests a server logged after a mark. RGW writes "starting new
// request" when one comes and "req done ... latency=<s>s" when it has
// answered, each line stamped with the time of writing.
class ServerLog {
 public:
  explicit ServerLog(std::filesystem::path file) : file_(std::move(file)) {}

  std::uintmax_t mark() const {
    std::error_code ec;
    const auto n = std::filesystem::file_size(file_, ec);
    return ec ? 0 : n;
  }

  // Seconds from the first start to the last end of the requests logged
  // since `from`; waits (up to 10 s) until every request started then is
  // logged as done, as the log is written behind the requests. None when
  // no request was logged.
  std::optional<double> span_since(std::uintmax_t from) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      Span s = read(from);
      if ((s.started == s.done && s.done > 0) || std::chrono::steady_clock::now() > until) {
        if (s.done == 0) return std::nullopt;
        return s.last_end - s.first_start;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  struct Span {
    int started = 0, done = 0;
    double first_start = 1e300, last_end = -1e300;
  };

  // "2026-12-29T22:46:45.123+0000 ..." as seconds since the epoch.
  static std::optional<double> stamp(const std::string& line) {
    std::tm tm{};
    double frac = 0;
    int y, mo, d, h, mi, sec, ms;
    if (std::sscanf(line.c_str(), "%d-%d-%dT%d:%d:%d.%d", &y, &mo, &d, &h, &mi, &sec, &ms) != 7) return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    frac = ms / 1000.0;
    return static_cast<double>(::timegm(&tm)) + frac;
  }

  Span read(std::uintmax_t from) const {
    Span s;
    std::ifstream in(file_);
    in.seekg(static_cast<std::streamoff>(from));
    for (std::string line; std::getline(in, line);) {
      if (line.find("====== starting new request") != std::string::npos) {
        ++s.started;
        continue;
      }
      if (line.find("====== req done") == std::string::npos) continue;
      const auto at = line.find("latency=");
      const auto end = stamp(line);
      if (at == std::string::npos || !end) continue;
      const double latency = std::strtod(line.c_str() + at + 8, nullptr);
      ++s.done;
      s.first_start = std::min(s.first_start, *end - latency);
      s.last_end = std::max(s.last_end, *end);
    }
    return s;
  }

  std::filesystem::path file_;
};

// One side of a comparison: its name as printed, and one turn of its work,
// false when it failed (the turn's own message already given).
struct Side {
  std::string name;
  std::function<bool()> turn;
};

struct TurnFigures {
  std::vector<double> wall[2];
  std::vector<std::optional<double>> server[2];
  std::vector<double> peer_start;
  std::vector<bool> ours_first;
};

inline double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `rclone version` with the peer's config: its process start, on its own.
inline double rclone_start_seconds(const Env& env) {
  const auto t0 = std::chrono::steady_clock::now();
  auto r = test::run({"rclone", "version"}, env);
  const double s = seconds_of(std::chrono::steady_clock::now() - t0);
  return r.exit_code == 0 ? s : std::nan("");
}

// One uncounted pair, then `pairs` counted ones; `prepare` runs before each
// turn, untimed. The peer's start is measured once per pair.
inline bool run_turns(benchmark::State& state, const Side& ours, const Side& peer, const Env& peer_env,
                      const std::function<void()>& prepare, int pairs, const ServerLog* log, TurnFigures* out) {
  for (int pair = 0; pair <= pairs; ++pair) {
    // The uncounted pair goes ours first, the counted ones alternate.
    const bool ours_first = pair % 2 == 1 || pair == 0;
    double wall[2] = {0, 0};
    std::optional<double> server[2];
    for (int k = 0; k < 2; ++k) {
      const int who = (k == 0) == ours_first ? 0 : 1;
      const Side& side = who == 0 ? ours : peer;
      if (prepare) prepare();
      const auto from = log ? log->mark() : 0;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = side.turn();
      wall[who] = seconds_of(std::chrono::steady_clock::now() - t0);
      if (!ok) {
        if (!state.error_occurred()) state.SkipWithError((side.name + " failed").c_str());
        return false;
      }
      if (log) server[who] = log->span_since(from);
    }
    const double start = rclone_start_seconds(peer_env);
    if (pair == 0) continue;
    for (int who = 0; who < 2; ++who) {
      out->wall[who].push_back(wall[who]);
      out->server[who].push_back(server[who]);
    }
    out->peer_start.push_back(start);
    out->ours_first.push_back(ours_first);
  }
  return true;
}

// Every turn and the medians, as lines and as counters: `what` names the
// work and the matched settings (part size, concurrency) of both sides.
inline void report_turns(benchmark::State& state, const std::string& what, const Side& ours, const Side& peer,
                         const TurnFigures& f) {
  std::vector<double> ratio, ratio_no_start, server_ratio, server_ours, server_peer, peer_outside;
  std::string lines = fmt::format("{}\n", what);
  for (std::size_t i = 0; i < f.wall[0].size(); ++i) {
    const double o = f.wall[0][i], p = f.wall[1][i], st = f.peer_start[i];
    ratio.push_back(o / p);
    ratio_no_start.push_back(o / (p - st));
    std::string at_server;
    if (f.server[0][i] && f.server[1][i]) {
      server_ours.push_back(*f.server[0][i]);
      server_peer.push_back(*f.server[1][i]);
      server_ratio.push_back(*f.server[0][i] / *f.server[1][i]);
      peer_outside.push_back(p - *f.server[1][i]);
      at_server = fmt::format("; at the server {:.3f} s and {:.3f} s ({:.3f}x)", *f.server[0][i], *f.server[1][i],
                              server_ratio.back());
    }
    lines += fmt::format("  pair {} ({} first): {} {:.3f} s, {} {:.3f} s (its start {:.3f} s): {:.3f}x, {:.3f}x "
                         "without its start{}\n",
                         i + 1, f.ours_first[i] ? ours.name : peer.name, ours.name, o, peer.name, p, st, ratio.back(),
                         ratio_no_start.back(), at_server);
    state.counters[fmt::format("turn{}_ours_s", i + 1)] = o;
    state.counters[fmt::format("turn{}_rclone_s", i + 1)] = p;
  }
  lines += fmt::format("  median: {} {:.3f} s, {} {:.3f} s, its start {:.3f} s; {:.3f}x, {:.3f}x without its start",
                       ours.name, median(f.wall[0]), peer.name, median(f.wall[1]), median(f.peer_start),
                       median(ratio), median(ratio_no_start));
  if (!server_ratio.empty()) {
    lines += fmt::format("; at the server {:.3f} s and {:.3f} s, {:.3f}x ({} {:.3f} s outside the server)",
                         median(server_ours), median(server_peer), median(server_ratio), peer.name,
                         median(peer_outside));
  }
  std::fprintf(stderr, "%s\n", lines.c_str());
  state.counters["median_ours_s"] = median(f.wall[0]);
  state.counters["median_rclone_s"] = median(f.wall[1]);
  state.counters["rclone_start_s"] = median(f.peer_start);
  state.counters["median_ours_over_rclone"] = median(ratio);
  state.counters["ratio_without_rclone_start"] = median(ratio_no_start);
  if (!server_ratio.empty()) {
    state.counters["server_ours_s"] = median(server_ours);
    state.counters["server_rclone_s"] = median(server_peer);
    state.counters["server_ratio"] = median(server_ratio);
  }
}

}  // namespace orvo::bench
