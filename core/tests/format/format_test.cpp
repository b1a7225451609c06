// Display texts and the new-name check, case by case. The time zone is read
// once per process, so the local-time cases run in a child of this program
// with TZ set for it.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "format/format.h"
#include "support/process.h"

namespace orvo::format {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(RelativeTime, UnitsFloorAndSaturate) {
  struct Case {
    std::int64_t then, now;
    const char* text;
  };
  const std::vector<Case> cases = {
      {1000, 1059, "刚刚"},
      {1000, 1060, "1 分钟前"},
      {0, 3599, "59 分钟前"},
      {0, 3600, "1 小时前"},
      {0, 86399, "23 小时前"},
      {0, 86400, "1 天前"},
      {0, 400 * 86400 + 5, "400 天前"},
      {3600, 0, "刚刚"},
      {kMax, kMin, "刚刚"},                   // saturates at the most negative
      {kMin, kMax, "106751991167300 天前"},  // (2^63 - 1) / 86400
      {kMin, 0, "106751991167300 天前"},
      {-5, kMax, "106751991167300 天前"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_time(c.then, c.now), c.text) << c.then << " " << c.now;
}

TEST(HumanSize, StepsOf1024WithOneDecimal) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: the tie goes to the even digit
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // 1.75
      {1'048'575, "1024.0 KB"},
      {1'048'576, "1.0 MB"},
      {5'368'709'120, "5.0 GB"},
      {std::uint64_t{1} << 50, "1.0 PB"},
      {std::uint64_t{1} << 60, "1024.0 PB"},
      {std::numeric_limits<std::uint64_t>::max(), "16384.0 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(human_size(c.bytes), c.text) << c.bytes;
}

// The tenths are rounded in integers; fmt's fixed format, which rounds the
// exact binary value the same way, is the reference.
TEST(HumanSize, RoundsAsFixedFormatDoes) {
  auto reference = [](std::uint64_t bytes) {
    const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double v = static_cast<double>(bytes) * (1.0 / 1024);
    int unit = 1;
    while (v >= 1024.0 && unit < 5) v *= 1.0 / 1024, ++unit;
    return fmt::format("{:.1f} {}", v, units[unit]);
  };
  std::mt19937_64 rng(7);
  std::vector<std::uint64_t> sizes;
  for (std::uint64_t b = 1024; b < 300'000; ++b) sizes.push_back(b);  // every tie of the KB range
  for (int i = 0; i < 200'000; ++i) sizes.push_back(std::max<std::uint64_t>(1024, rng() >> (rng() % 64)));
  int mismatches = 0;
  for (std::uint64_t b : sizes) {
    if (human_size(b) != reference(b) && ++mismatches <= 5) ADD_FAILURE() << b << ": " << human_size(b);
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(GroupThousands, CommaEveryThreeDigits) {
  EXPECT_EQ(group_thousands(0), "0");
  EXPECT_EQ(group_thousands(999), "999");
  EXPECT_EQ(group_thousands(1000), "1,000");
  EXPECT_EQ(group_thousands(100000), "100,000");
  EXPECT_EQ(group_thousands(1048576), "1,048,576");
  EXPECT_EQ(group_thousands(std::numeric_limits<std::uint64_t>::max()), "18,446,744,073,709,551,615");
}

TEST(NowUnix, ReadsTheSystemClock) {
  const std::int64_t before = std::time(nullptr);
  const std::int64_t now = now_unix();
  EXPECT_GE(now, before);
  // time() reads a coarse clock that can lag a tick behind.
  EXPECT_LE(now, std::time(nullptr) + 1);
}

TEST(CheckNewName, ChecksInOrderOnTrimmedNames) {
  struct Case {
    const char* current;
    std::string proposed;
    NameCheck result;
  };
  const std::vector<Case> cases = {
      {"a.txt", "  a.txt ", NameCheck::Unchanged},
      {" a.txt\u3000", "a.txt", NameCheck::Unchanged},
      {"a.txt", "A.txt", NameCheck::Ok},
      {"a", "x/y", NameCheck::ContainsSlash},
      {"a", "   ", NameCheck::Empty},
      {"a", "\u2003\t\n", NameCheck::Empty},
      {"", "new", NameCheck::Ok},
      {"", ".", NameCheck::Reserved},
      {"", "..", NameCheck::Reserved},
      {"", " .. ", NameCheck::Reserved},
      {"..", "..", NameCheck::Reserved},  // refused before it can count as unchanged
      {"", "../x", NameCheck::ContainsSlash},
      {"", "a\tb", NameCheck::ControlChar},
      {"", "a\u0085b", NameCheck::ControlChar},  // NEL inside a name; at an end it is trimmed
      {"", "x\u0085", NameCheck::Ok},
      {"", std::string("a\0b", 3), NameCheck::ControlChar},
      {"", "a\x7f", NameCheck::ControlChar},
      {"", "...", NameCheck::Ok},
      {"", ".a", NameCheck::Ok},
      {"", "a\\b", NameCheck::Ok},
      {"", "名称\u00a0x", NameCheck::Ok},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_new_name(c.current, c.proposed), c.result) << testing::PrintToString(c.proposed);
}

TEST(CheckNewName, Messages) {
  EXPECT_EQ(message(NameCheck::Empty), "名称不能为空");
  EXPECT_EQ(message(NameCheck::ContainsSlash), "名称不能包含 /");
  EXPECT_EQ(message(NameCheck::Reserved), "名称不能是 . 或 ..");
  EXPECT_EQ(message(NameCheck::ControlChar), "名称不能包含控制字符");
  EXPECT_EQ(message(NameCheck::Unchanged), "名称没有变化");
  EXPECT_EQ(message(NameCheck::Ok), "");
}

// Runs in the child only (its name keeps it out of a normal run).
TEST(LocalDatetimeChild, DISABLED_InTheZoneOfTz) {
  struct Case {
    std::int64_t secs;
    const char* text;
  };
  const char* tz = std::getenv("TZ");
  std::string zone = tz != nullptr ? tz : "";
  if (zone.starts_with(':')) zone.erase(0, 1);
  std::vector<Case> cases;
  if (zone == "Asia/Shanghai") {
    cases = {
        {0, "1970-01-01 08:00"},
        {-1, "1970-01-01 07:59"},
        {-86400 * 365, "1969-01-01 08:00"},
        {1'700'000'000, "2023-11-15 06:13"},
        {59, "1970-01-01 08:00"},  // seconds dropped, not rounded
        {253'402'207'200, "9999-12-31 06:00"},
        {253'402'207'201, ""},
        {-377'705'023'201, "-9999-01-02 10:05"},  // the first instant shown, in local mean time (+8:05:43)
        {-377'705'023'202, ""},
        {kMax, ""},
        {kMin, ""},
    };
  } else if (zone == "America/New_York") {
    cases = {
        {1'690'000'000, "2023-07-22 00:26"},  // EDT, UTC-4
        {1'700'000'000, "2023-11-14 17:13"},  // EST, UTC-5
        {1'678'604'399, "2023-03-12 01:59"},  // the last second before the clocks go forward
        {1'678'604'400, "2023-03-12 03:00"},
        {1'699'164'000, "2023-11-05 01:00"},  // back: the second 01:00
        {1'699'163'999, "2023-11-05 01:59"},
    };
  } else {
    // Any other zone: print one time for the parent to compare.
    std::printf("local: %s\n", local_datetime(1'690'000'000).c_str());
    return;
  }
  for (const auto& c : cases) EXPECT_EQ(local_datetime(c.secs), c.text) << zone << " " << c.secs;
}

test::RunResult run_child(std::optional<std::string> tz) {
  return test::run({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                    "--gtest_filter=LocalDatetimeChild.DISABLED_InTheZoneOfTz"},
                   {{"TZ", std::move(tz)}});
}

std::string printed_time(const test::RunResult& r) {
  const auto at = r.out.find("local: ");
  if (at == std::string::npos) return "(none)";
  return r.out.substr(at + 7, r.out.find('\n', at) - at - 7);
}

TEST(LocalDatetime, FixedZoneAndDaylightSaving) {
  for (const char* tz : {"Asia/Shanghai", ":Asia/Shanghai", "America/New_York"}) {
    const auto r = run_child(tz);
    EXPECT_EQ(r.exit_code, 0) << tz << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test."), std::string::npos) << r.out;
  }
}

TEST(LocalDatetime, UnknownZoneFallsBackToTheSystemZone) {
  const auto system = run_child(std::nullopt);
  const auto unknown = run_child("Nowhere/Atlantis");
  ASSERT_EQ(system.exit_code, 0) << system.out << system.err;
  ASSERT_EQ(unknown.exit_code, 0) << unknown.out << unknown.err;
  EXPECT_NE(printed_time(system), "(none)");
  EXPECT_EQ(printed_time(unknown), printed_time(system));
}

}  // namespace
}  // namespace orvo::format
