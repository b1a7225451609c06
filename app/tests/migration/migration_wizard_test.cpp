// The wizard's reading of its form and its preview sentence, without a
// window: the numbers, the source and target fields, the sentence.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "migration/creation.h"
#include "migration/wizard.h"

namespace orvo::migration {
namespace {

using execution::options_from_fields;
using execution::PlanChoices;

const std::array<std::string, 6> kDefaults = {"6", "0", "0.09", "0.005", "0", "0"};

std::array<std::string, 6> with(std::size_t field, std::string text) {
  auto texts = kDefaults;
  texts[field] = std::move(text);
  return texts;
}

TEST(WizardNumbers, DefaultsGiveTheStartingOptions) {
  auto o = options_from_fields(kDefaults, PlanChoices{});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->concurrency, 6u);
  EXPECT_FALSE(o->bandwidth_bps);
  EXPECT_EQ(o->rates, (migrate::CostRates{"AWS", 0.09, 0.005}));
  EXPECT_FALSE(o->delta_interval_secs);
  EXPECT_EQ(o->retention_secs, 0u);
  EXPECT_EQ(*o, migrate::Options{});
}

TEST(WizardNumbers, EachFieldReadAndBounded) {
  struct Case {
    std::size_t field;
    std::string text;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {0, "0", ""},
      {0, "0.4", ""},
      {0, "2.5", ""},
      {0, "64", ""},
      {0, "64.5", "请检查数字字段：数值超出范围"},
      {0, " 8 ", ""},
      {0, "\u30008\u3000", ""},
      {0, "\t8\n", ""},
      {0, "", "请检查数字字段：cannot parse float from empty string"},
      {0, "\u3000 ", "请检查数字字段：cannot parse float from empty string"},
      {0, "6,5", "请检查数字字段：invalid float literal"},
      {0, "-1", "请检查数字字段：数值超出范围"},
      {0, "inf", "请检查数字字段：数值超出范围"},
      {0, "-Infinity", "请检查数字字段：数值超出范围"},
      {0, "NaN", "请检查数字字段：数值超出范围"},
      {0, "-0", ""},
      {0, "+5", ""},
      {0, ".5", ""},
      {0, "5.", ""},
      {0, ".", "请检查数字字段：invalid float literal"},
      {0, "1.2.3", "请检查数字字段：invalid float literal"},
      {0, "1e", "请检查数字字段：invalid float literal"},
      {0, "0x10", "请检查数字字段：invalid float literal"},
      {0, "nan(1)", "请检查数字字段：invalid float literal"},
      {0, "6 6", "请检查数字字段：invalid float literal"},
      {0, "1e400", "请检查数字字段：数值超出范围"},
      {0, "1e-400", ""},
      {2, "1e2", ""},
      {2, "1e3", "请检查数字字段：数值超出范围"},
      {2, "100", ""},
      {3, "100.0001", "请检查数字字段：数值超出范围"},
      {1, "10000", ""},
      {1, "10000.5", "请检查数字字段：数值超出范围"},
      {4, "1E+4", ""},
      {5, "10001", "请检查数字字段：数值超出范围"},
  };
  for (const Case& c : cases) {
    auto o = options_from_fields(with(c.field, c.text), PlanChoices{});
    if (c.error.empty()) {
      EXPECT_TRUE(o) << c.field << " '" << c.text << "': " << o.error();
    } else {
      ASSERT_FALSE(o) << c.field << " '" << c.text << "'";
      EXPECT_EQ(o.error(), c.error) << c.field << " '" << c.text << "'";
    }
  }
}

TEST(WizardNumbers, ConversionsOfEachField) {
  auto concurrency = [](std::string t) { return options_from_fields(with(0, t), PlanChoices{})->concurrency; };
  EXPECT_EQ(concurrency("0"), 1u);
  EXPECT_EQ(concurrency("0.4"), 1u);
  EXPECT_EQ(concurrency("1.49"), 1u);
  EXPECT_EQ(concurrency("1.5"), 2u);
  EXPECT_EQ(concurrency("2.5"), 3u);
  EXPECT_EQ(concurrency("64"), 64u);
  EXPECT_EQ(concurrency("\u30008\u3000"), 8u);
  EXPECT_EQ(concurrency("-0"), 1u);

  EXPECT_EQ(options_from_fields(with(1, "0.5"), PlanChoices{})->bandwidth_bps, 524'288u);
  EXPECT_EQ(options_from_fields(with(1, "10000"), PlanChoices{})->bandwidth_bps, 10'485'760'000u);
  EXPECT_FALSE(options_from_fields(with(1, "-0"), PlanChoices{})->bandwidth_bps);
  EXPECT_EQ(options_from_fields(with(2, "1e2"), PlanChoices{})->rates.egress_per_gb, 100.0);
  EXPECT_FALSE(std::signbit(options_from_fields(with(3, "-0"), PlanChoices{})->rates.requests_per_thousand));
  EXPECT_EQ(options_from_fields(with(4, "1.5"), PlanChoices{})->delta_interval_secs, 90u);
  EXPECT_EQ(options_from_fields(with(5, "1.5"), PlanChoices{})->retention_secs, 5400u);
}

TEST(WizardNumbers, FirstFailingFieldStopsTheReading) {
  auto texts = kDefaults;
  texts[1] = "x";
  texts[2] = "";
  texts[5] = "-1";
  EXPECT_EQ(options_from_fields(texts, PlanChoices{}).error(), "请检查数字字段：invalid float literal");
}

TEST(WizardNumbers, ChoicesAndRates) {
  auto o = options_from_fields(with(2, "0.5"), PlanChoices{1, 1, 1, true});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->rates, (migrate::CostRates{"Cloudflare R2", 0.5, 0.005}));  // the fields' prices, not the preset's
  EXPECT_EQ(o->conflict, migrate::ConflictPolicy::overwrite);
  EXPECT_EQ(o->checksum, migrate::ChecksumKind::sha256);
  EXPECT_TRUE(o->allow_retire);
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{3, 2, 0, false})->rates.name, "自定义");
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{3, 2, 0, false})->conflict, migrate::ConflictPolicy::stop);
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{9, 7, 5, false})->rates.name, "AWS");
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{9, 7, 5, false})->conflict,
            migrate::ConflictPolicy::skip_if_match);
}

TEST(WizardSource, LinesPrefixesAndBase) {
  using execution::SourcePlan;
  struct Case {
    std::string text;
    std::optional<std::string> base;
    SourcePlan plan;
    std::string target;  // for an empty target field
  };
  using L = std::vector<std::string>;
  const Case cases[] = {
      {"", std::nullopt, {"", std::nullopt}, ""},
      {"\n  \n", std::nullopt, {"", std::nullopt}, ""},
      {"\n\n  data/  \n\n", std::nullopt, {"data/", std::nullopt}, "data/"},
      {"data/", std::string("other/"), {"data/", std::nullopt}, "data/"},  // one line: the base is not asked
      {"a/x.txt\na/y.txt", std::nullopt, {"a/", L{"a/x.txt", "a/y.txt"}}, "a/"},
      {"a/x.txt\r\na/y.txt\r\n", std::nullopt, {"a/", L{"a/x.txt", "a/y.txt"}}, "a/"},
      {"a/x.txt\n/a/y.txt", std::string("a"), {"a/", L{"a/x.txt", "/a/y.txt"}}, "a/"},
      {"a/x.txt\nb/y.txt", std::string("a"), {"", L{"a/x.txt", "b/y.txt"}}, ""},
      {"a/b/x\na/b/y", std::string(""), {"", L{"a/b/x", "a/b/y"}}, ""},  // the root covers all
      {"a/b/x\na/b/y", std::nullopt, {"a/b/", L{"a/b/x", "a/b/y"}}, "a/b/"},
  };
  for (const Case& c : cases) {
    const auto plan = execution::read_source(c.text, c.base);
    EXPECT_EQ(plan, c.plan) << "'" << c.text << "'";
    EXPECT_EQ(execution::target_prefix_for(" \u3000", plan), c.target) << "'" << c.text << "'";
  }
  EXPECT_EQ(execution::target_prefix_for(" x/ ", {"a/", std::nullopt}), " x/ ");
}

TEST(WizardSentence, FiguresTimesCostsAndSamples) {
  migrate::Preview p;
  p.objects = 1'234'567;
  p.bytes = 5'368'709'120;
  p.bytes_per_sec = 10'485'760;
  p.seconds = 512;
  EXPECT_TRUE(view::preview_sentence(p).starts_with("1,234,567 个对象，5.0 GB。探测吞吐 10.0 MB/s，预计 8 分钟。"))
      << view::preview_sentence(p);

  auto time_of = [](std::optional<double> s) {
    migrate::Preview q;
    q.seconds = s;
    const std::string text = view::preview_sentence(q);
    const auto from = text.find("预计 ") + std::string("预计 ").size();
    return text.substr(from, text.find("。", from) - from);
  };
  EXPECT_EQ(time_of(89), "89 秒");
  EXPECT_EQ(time_of(89.9), "89 秒");
  EXPECT_EQ(time_of(90), "1 分钟");
  EXPECT_EQ(time_of(3599), "59 分钟");
  EXPECT_EQ(time_of(3600), "1.0 小时");
  EXPECT_EQ(time_of(5400), "1.5 小时");
  EXPECT_EQ(time_of(-5), "0 秒");
  EXPECT_EQ(time_of(std::nullopt), "未知");

  migrate::Preview c;
  c.egress_usd = 0.1;
  c.request_usd = 0.004;
  c.conflicts = 4;
  c.conflict_sample = {"k1", "k2", "k3", "k4"};
  c.rejected = 1;
  c.rejected_sample = {{"<img src=x>", "键太长"}};
  EXPECT_EQ(view::preview_sentence(c),
            "0 个对象，0 B。探测吞吐 未知/s，预计 未知。费用约 $0.10（出站 $0.10，请求 $0.00）。"
            "冲突 4 个，可能被拒绝的键 1 个。k1，k2，k3，<img src=x>（键太长）");
}

TEST(WizardSentence, PricesWrittenShortest) {
  for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{
           {0.09, "0.09"}, {0.005, "0.005"}, {0, "0"}, {0.0045, "0.0045"}, {0.5, "0.5"}, {0.01, "0.01"}}) {
    EXPECT_EQ(view::price_text(v), text);
  }
}

}  // namespace
}  // namespace orvo::migration
