// The log facade: nothing is written or even formatted until a program
// installs a sink and a level, records reach the sink with their level and
// target, and the line sink writes whole lines.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"

namespace {

// Counts how often it is formatted.
struct Costly {
  int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Costly> : fmt::formatter<std::string_view> {
  auto format(const Costly& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("costly", ctx);
  }
};

namespace orvo::log {
namespace {

struct Seen {
  Level level;
  std::string target, text;
  bool operator==(const Seen&) const = default;
};

class Log : public ::testing::Test {
 protected:
  // Every test program's main installs the tool server's line sink.
  void TearDown() override { install(lines_to(stderr), LevelFilter::Trace); }

  Sink recorder() {
    return [this](const Record& r) { seen.push_back({r.level, std::string(r.target), std::string(r.text)}); };
  }
  std::vector<Seen> seen;
};

TEST_F(Log, NothingIsWrittenOrFormattedWithoutSinkAndLevel) {
  int formatted = 0;
  install(nullptr, LevelFilter::Off);
  testing::internal::CaptureStderr();
  error("orvo::db", "metadata database disabled: {}", Costly{&formatted});
  trace("orvo::listing", "listed {}", Costly{&formatted});
  install(nullptr, LevelFilter::Trace);  // a level without a sink still writes nothing
  error("orvo::db", "metadata database disabled: {}", Costly{&formatted});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(max_level(), LevelFilter::Trace);

  install(recorder(), LevelFilter::Off);  // a sink at level off gets nothing
  warn("orvo::db", "{}", Costly{&formatted});
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(formatted, 1);  // only the call that had a level to pass
}

TEST_F(Log, TheLevelChoosesWhatReachesTheSink) {
  install(recorder(), LevelFilter::Warn);
  error("orvo::db", "a {}", 1);
  warn("orvo::indexer", "b");
  trace("orvo::listing", "c");
  write(Level::Info, "orvo::x", "d");
  EXPECT_EQ(seen, (std::vector<Seen>{{Level::Error, "orvo::db", "a 1"}, {Level::Warn, "orvo::indexer", "b"}}));
  EXPECT_TRUE(enabled(Level::Warn));
  EXPECT_FALSE(enabled(Level::Info));

  seen.clear();
  install(recorder(), LevelFilter::Trace);
  trace("orvo::listing", "c");
  EXPECT_EQ(seen, (std::vector<Seen>{{Level::Trace, "orvo::listing", "c"}}));
}

TEST_F(Log, LineSinkWritesWholeLinesFromManyThreads) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  install(lines_to(file), LevelFilter::Trace);
  constexpr int kThreads = 8, kLines = 500;
  const std::string text(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) warn("orvo::test", "{} {}", t, text);
    });
  }
  for (auto& t : threads) t.join();
  install(nullptr, LevelFilter::Off);
  std::fflush(file);
  std::rewind(file);
  std::string all;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) all.append(buf, n);
  std::fclose(file);
  std::vector<int> per_thread(kThreads, 0);
  std::size_t start = 0;
  while (start < all.size()) {
    const std::size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    ASSERT_EQ(line.size(), 2 + text.size()) << line;
    ASSERT_EQ(line.substr(2), text);
    ++per_thread[line[0] - '0'];
    start = end + 1;
  }
  EXPECT_EQ(per_thread, std::vector<int>(kThreads, kLines));
}

}  // namespace
}  // namespace orvo::log
