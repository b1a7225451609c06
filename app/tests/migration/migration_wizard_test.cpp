// The wizard without a window: the reading of its form, its preview
// sentence, its state over a live workspace (opening, resets, pickers, the
// browser's request) and the creation of jobs in a real database file from
// moto buckets, with their keys in the Secret Service.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include <QAccessible>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include "db/open.h"
#include "framework/dispatch.h"
#include "framework/effects.h"
#include "menus/connection_menu.h"
#include "migrate/create.h"
#include "migration/creation.h"
#include "migration/page.h"
#include "migration/seams.h"
#include "migration/wizard.h"
#include "runtime/run_on_core.h"
#include "support/index_db.h"
#include "text_input/actions.h"
#include "support/qt_app.h"
#include "support/s3_server.h"
#include "support/test_env.h"
#include "shell/browser_events.h"
#include "workspace_model/workspace.h"

namespace orvo::migration {
namespace {

using execution::number_problem;
using execution::options_from_fields;
using execution::PlanChoices;

// The order is concurrency, bandwidth in MiB/s, egress price per GB, price per thousand requests,
// delta interval in minutes, retention in hours. with() and Wizard::number() index by these
// positions, so a reordering of the form breaks the tests that pass a bare 0 to 5.
const std::array<std::string, 6> kDefaults = {"6", "0", "0.09", "0.005", "0", "0"};

// Works on a copy of the defaults, so a refusal can only come from the one replaced field. The
// index is not checked and has to stay within 0 to 5.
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
  // Compares the whole struct, so a default in migrate::Options that moves away from the form's
  // starting texts fails here even for options without a line of their own.
  EXPECT_EQ(*o, migrate::Options{});
}

TEST(WizardNumbers, EachFieldReadAndBounded) {
  // The reasons; the line names the field with it (below).
  const std::string_view R = execution::kOutOfRange, E = execution::kEmptyNumber, B = execution::kBadNumber;
  // One reading of one field, with the other five left at their defaults. The error holds the bare
  // reason, and the loop adds the field's label to it.
  struct Case {
    std::size_t field;
    std::string text;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {0, "0", ""},
      {0, "0.4", ""},
      {0, "2.5", ""},
      {0, "64", ""},
      {0, "64.5", R},
      {0, " 8 ", ""},
      {0, "\u30008\u3000", ""},
      {0, "\t8\n", ""},
      {0, "", E},
      {0, "\u3000 ", E},
      {0, "6,5", B},
      {0, "-1", R},
      {0, "inf", R},
      {0, "-Infinity", R},
      {0, "NaN", R},
      {0, "-0", ""},
      {0, "+5", ""},
      {0, ".5", ""},
      {0, "5.", ""},
      {0, ".", B},
      {0, "1.2.3", B},
      {0, "1e", B},
      {0, "0x10", B},
      {0, "nan(1)", B},
      {0, "6 6", B},
      {0, "1e400", R},
      {0, "1e-400", ""},
      {2, "1e2", ""},
      {2, "1e3", R},
      {2, "100", ""},
      {3, "100.0001", R},
      {1, "10000", ""},
      {1, "10000.5", R},
      {4, "1E+4", ""},
      {5, "10001", R},
  };
  for (const Case& c : cases) {
    auto o = options_from_fields(with(c.field, c.text), PlanChoices{});
    if (c.error.empty()) {
      EXPECT_TRUE(o) << c.field << " '" << c.text << "': " << o.error();
    } else {
      // Has to be an ASSERT, since the next line reads error(), which a successful result does not
      // hold.
      ASSERT_FALSE(o) << c.field << " '" << c.text << "'";
      // The expected text is built with number_problem too, so this proves the right field and
      // reason but not the wording. The literal sentences after the loop pin that.
      EXPECT_EQ(o.error(), "请检查数字字段：" + number_problem(c.field, c.error)) << c.field << " '" << c.text << "'";
    }
  }
  // Which field and why, in Chinese.
  EXPECT_EQ(options_from_fields(with(0, "x"), PlanChoices{}).error(), "请检查数字字段：“并发 (1–64)”不是数字（例如 6 或 0.5）");
  EXPECT_EQ(options_from_fields(with(2, ""), PlanChoices{}).error(), "请检查数字字段：“出站 $/GB”没有填写");
  EXPECT_EQ(options_from_fields(with(5, "10001"), PlanChoices{}).error(),
            "请检查数字字段：“退役保留（小时）”数值超出范围，应在 0 到 10000 之间");
}

// The rounding and unit of each field. The results are dereferenced without a check, so the texts
// used here must be ones the reading accepts.
TEST(WizardNumbers, ConversionsOfEachField) {
  auto concurrency = [](std::string t) { return options_from_fields(with(0, t), PlanChoices{})->concurrency; };
  // 0 and 0.4 both round to 0 and are then raised to 1, so a job has at least one copy running.
  EXPECT_EQ(concurrency("0"), 1u);
  EXPECT_EQ(concurrency("0.4"), 1u);
  EXPECT_EQ(concurrency("1.49"), 1u);
  // Halves round away from zero. Rounding to the even neighbour would also give 2 for 1.5, but it
  // would give 2 for 2.5 as well, so the next line tells the two apart.
  EXPECT_EQ(concurrency("1.5"), 2u);
  EXPECT_EQ(concurrency("2.5"), 3u);
  EXPECT_EQ(concurrency("64"), 64u);
  EXPECT_EQ(concurrency("\u30008\u3000"), 8u);
  EXPECT_EQ(concurrency("-0"), 1u);

  // One MiB is 1,048,576 bytes, so 0.5 becomes 524,288. The upper bound of 10000 becomes
  // 10,485,760,000, which does not fit in 32 bits.
  EXPECT_EQ(options_from_fields(with(1, "0.5"), PlanChoices{})->bandwidth_bps, 524'288u);
  EXPECT_EQ(options_from_fields(with(1, "10000"), PlanChoices{})->bandwidth_bps, 10'485'760'000u);
  // Negative zero is equal to zero, so it also means no limit and leaves the option empty instead
  // of setting a limit of 0 bytes.
  EXPECT_FALSE(options_from_fields(with(1, "-0"), PlanChoices{})->bandwidth_bps);
  EXPECT_EQ(options_from_fields(with(2, "1e2"), PlanChoices{})->rates.egress_per_gb, 100.0);
  // Looks at the sign bit because -0.0 == 0.0 holds; a plain comparison would not notice a minus
  // sign left in the price.
  EXPECT_FALSE(std::signbit(options_from_fields(with(3, "-0"), PlanChoices{})->rates.requests_per_thousand));
  // Minutes become seconds after the fraction is read: 1.5 × 60 = 90. Retention is in hours, so
  // the same text gives 1.5 × 3600 = 5400.
  EXPECT_EQ(options_from_fields(with(4, "1.5"), PlanChoices{})->delta_interval_secs, 90u);
  EXPECT_EQ(options_from_fields(with(5, "1.5"), PlanChoices{})->retention_secs, 5400u);
}

// Fields 1, 2 and 5 are all bad, each for a different reason. Only the line of field 1 may come
// back, which fixes both the reading order and the stop at the first failure.
TEST(WizardNumbers, FirstFailingFieldStopsTheReading) {
  auto texts = kDefaults;
  texts[1] = "x";
  texts[2] = "";
  texts[5] = "-1";
  EXPECT_EQ(options_from_fields(texts, PlanChoices{}).error(), "请检查数字字段：“带宽 MiB/s，0 不限”不是数字（例如 6 或 0.5）");
}

TEST(WizardNumbers, ChoicesAndRates) {
  // The choices stand in the order cost preset, conflict policy, checksum, permission to retire.
  // With 1 in the first three places a swap would go unseen here; the {3, 2, 0} case below has
  // distinct numbers and would show it.
  auto o = options_from_fields(with(2, "0.5"), PlanChoices{1, 1, 1, true});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->rates, (migrate::CostRates{"Cloudflare R2", 0.5, 0.005}));  // the fields' prices, not the preset's
  EXPECT_EQ(o->conflict, migrate::ConflictPolicy::overwrite);
  EXPECT_EQ(o->checksum, migrate::ChecksumKind::sha256);
  EXPECT_TRUE(o->allow_retire);
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{3, 2, 0, false})->rates.name, "自定义");
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{3, 2, 0, false})->conflict, migrate::ConflictPolicy::stop);
  // Indexes past the end of their lists fall back to the first entry instead of failing, for the
  // preset's name as for the conflict policy.
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{9, 7, 5, false})->rates.name, "AWS");
  EXPECT_EQ(options_from_fields(kDefaults, PlanChoices{9, 7, 5, false})->conflict,
            migrate::ConflictPolicy::skip_if_match);
}

TEST(WizardSource, LinesPrefixesAndBase) {
  using execution::SourcePlan;
  // The base is the folder the browser had open, if there was one. The plan holds the source
  // prefix and, when several lines were given, the list of selected keys.
  struct Case {
    std::string text;
    std::optional<std::string> base;
    SourcePlan plan;
    std::string target;  // for an empty target field
  };
  using L = std::vector<std::string>;
  // Lines are trimmed and blank ones dropped before they are counted. One remaining line is a
  // prefix and gives no selection. Two or more are a selection, and the prefix is then the base,
  // ended with a slash, or without a base the folder the lines share. A base that does not cover
  // each line gives way: with base a and a line b/y.txt the prefix becomes the root. A leading
  // slash does not put a line outside the base, and the selection keeps it as typed.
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
    // A target field with only blanks in it, the ideographic space included, takes over the source
    // prefix, so the objects keep their keys in the target bucket.
    EXPECT_EQ(execution::target_prefix_for(" \u3000", plan), c.target) << "'" << c.text << "'";
  }
  // Other target text is used exactly as typed. Its spaces become part of the prefix, unlike those
  // around a source line.
  EXPECT_EQ(execution::target_prefix_for(" x/ ", {"a/", std::nullopt}), " x/ ");
}

// Units step by 1024: 5,368,709,120 bytes are 5 × 1024³, shown as 5.0 GB, and 10,485,760 bytes per
// second are 10.0 MB/s. 512 seconds are 8.53 minutes and show as 8, since minutes are cut off, not
// rounded.
TEST(WizardSentence, FiguresTimesCostsAndSamples) {
  migrate::Preview p;
  p.objects = 1'234'567;
  p.bytes = 5'368'709'120;
  p.bytes_per_sec = 10'485'760;
  p.seconds = 512;
  EXPECT_TRUE(view::preview_sentence(p).starts_with("1,234,567 个对象，5.0 GB。探测吞吐 10.0 MB/s，预计 8 分钟。"))
      << view::preview_sentence(p);

  // Cuts out the text between the word for the estimate and the next full stop. The length is
  // taken from a std::string because the Chinese characters span several bytes each.
  auto time_of = [](std::optional<double> s) {
    migrate::Preview q;
    q.seconds = s;
    const std::string text = view::preview_sentence(q);
    const auto from = text.find("预计 ") + std::string("预计 ").size();
    return text.substr(from, text.find("。", from) - from);
  };
  // Seconds are shown below 90, whole minutes below 3600, and from there hours with one decimal.
  // Both smaller units are cut off, so 89.9 stays 89 and 3599 gives 59. A negative estimate is
  // shown as 0, a missing one as unknown.
  EXPECT_EQ(time_of(89), "89 秒");
  EXPECT_EQ(time_of(89.9), "89 秒");
  EXPECT_EQ(time_of(90), "1 分钟");
  EXPECT_EQ(time_of(3599), "59 分钟");
  EXPECT_EQ(time_of(3600), "1.0 小时");
  EXPECT_EQ(time_of(5400), "1.5 小时");
  EXPECT_EQ(time_of(-5), "0 秒");
  EXPECT_EQ(time_of(std::nullopt), "未知");

  // The total is rounded after adding: 0.1 + 0.004 = 0.104 shows as $0.10, and the request share
  // alone as $0.00. Without a measured throughput the sentence says unknown but keeps the unit.
  migrate::Preview c;
  c.egress_usd = 0.1;
  c.request_usd = 0.004;
  c.conflicts = 4;
  // Four samples for a limit of three: k4 must not appear, while the count still says 4. Rejected
  // keys follow with their reason in brackets.
  c.conflict_sample = {"k1", "k2", "k3", "k4"};
  c.rejected = 1;
  c.rejected_sample = {{"<img src=x>", "键太长"}};
  EXPECT_EQ(view::preview_sentence(c),
            "0 个对象，0 B。探测吞吐 未知/s，预计 未知。费用约 $0.10（出站 $0.10，请求 $0.00）。"
            "冲突 4 个，可能被拒绝的键 1 个。k1，k2，k3，<img src=x>（键太长）");
}

TEST(WizardSentence, SaysWhereTheCountsComeFrom) {
  // counted_from only adds a note behind the size. The sentences of the test above, which leave
  // the member alone, go without it.
  migrate::Preview p;
  p.objects = 3;
  p.bytes = 30;
  for (const auto& [from, start] : std::vector<std::pair<std::string, std::string>>{
           {"live", "3 个对象，30 B（按实时列表计数）。探测吞吐"},
           {"index", "3 个对象，30 B（按索引计数）。探测吞吐"}}) {
    p.counted_from = from;
    EXPECT_TRUE(view::preview_sentence(p).starts_with(start)) << view::preview_sentence(p);
  }
}

// Needs the shortest text that still gives the value. Two fixed decimals would turn 0.0045 into
// 0.00, and four would pad 0.5 to 0.5000.
TEST(WizardSentence, PricesWrittenShortest) {
  for (const auto& [v, text] : std::vector<std::pair<double, std::string>>{
           {0.09, "0.09"}, {0.005, "0.005"}, {0, "0"}, {0.0045, "0.0045"}, {0.5, "0.5"}, {0.01, "0.01"}}) {
    EXPECT_EQ(view::price_text(v), text);
  }
}

// --- over a live workspace ---

using view::WizardPicker;

// Asks for a new bucket on each call, so profiles made by two calls count as different places and
// a job between them is not refused as a copy onto itself.
profiles::Profile moto_profile(const std::string& name) {
  const auto& s3 = orvo::test::moto();
  profiles::Profile p;
  p.name = name;
  p.endpoint = s3.endpoint;
  p.region = s3.region;
  p.bucket = orvo::test::fresh_bucket(s3);
  p.access_key_id = s3.access_key;
  p.secret_access_key = s3.secret_key;
  return p;
}

struct Wizard {
  // Declared before ws, since members are initialized in order and the Qt application has to exist
  // before the workspace. The comma expression runs qt_app() for its effect and stores true.
  bool app = (orvo::test::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;

  explicit Wizard(profiles::ProfileList list = {}) {
    view::install_pickers();
    ::setenv("XDG_CONFIG_HOME", orvo::test::fresh_dir("config").c_str(), 1);
    // Done before the workspace is created, like the change of the config directory, so that the
    // new workspace starts without a database or settings left by an earlier test.
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    // Choices are dropped while loading is set, as the end of PickerItemsTicksAndChoices shows, so
    // the fixture waits here before a test can make one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
    ws->profiles = std::move(list);
    // The pickers and the browser test work on state.connections, which does not follow the
    // assignment to profiles by itself.
    ws->state.sync_connections(ws->profiles);
  }
  MigrationPage& p() { return page(*ws); }
  text_input::TextInput& number(std::size_t i) { return *p().number_inputs[i]; }
  // As typing does: the input's Changed event follows.
  void type(text_input::TextInput& in, std::string_view text) {
    // The range covers the whole old text, so the new text replaces it instead of being added to
    // it.
    ui::update(in, [&](text_input::TextInput& i) { i.replace_range(0, i.text().size(), text, false, false); });
  }
  void key(text_input::TextInput& in, bool enter) {
    ui::update(in, [&](text_input::TextInput& i) { enter ? i.submit() : i.cancel(); });
  }
  void open() {
    ui::update(*ws, [](workspace_model::Workspace& w) { view::open_wizard(w); });
  }
  // Takes the way of a click on popup item n, with no popup needed. Kind 4 stands for the wizard's
  // pickers and the second number selects one of them. n is passed on unchecked, so tests can also
  // send an index past the list.
  void choose(WizardPicker picker, std::size_t n) {
    menus::on_connection_menu(*ws, workspace_model::PopupRequest{4, static_cast<std::uint8_t>(picker), 0}, n, nullptr);
  }
  std::vector<workspace_model::PopupItem> items(WizardPicker picker) {
    return menus::popup_items_for(*ws, workspace_model::PopupRequest{4, static_cast<std::uint8_t>(picker), 0});
  }
  // A preview and a draft job as a successful press leaves them.
  void previewed() {
    // Only page state is set. Job 7 has no row behind it, which is enough for tests that look at
    // whether the two members survive.
    p().preview = migrate::Preview{};
    p().created_job = 7;
  }
  // Asks for exactly one step of the generation, so a change that is announced twice fails as well
  // as one that goes unnoticed.
  bool plan_dropped(std::uint64_t before) {
    return p().generation == before + 1 && !p().preview && !p().created_job;
  }
};

// Names and buckets only, with no endpoint or keys. Three of them read conn-1, bucket-2, conn-3 in
// the pickers, which is what the label checks below expect.
profiles::ProfileList plain_profiles(int n) {
  profiles::ProfileList list;
  for (int i = 0; i < n; ++i) {
    profiles::Profile p;
    p.name = i == 1 ? "  " : "conn-" + std::to_string(i + 1);  // a blank name shows the bucket
    p.bucket = "bucket-" + std::to_string(i + 1);
    list.push_back(p);
  }
  return list;
}

TEST(WizardState, OpeningPicksTheConnections) {
  for (int n : {0, 1, 2, 3}) {
    Wizard f(plain_profiles(n));
    // Starts both pickers away from the expected result, so the checks prove that opening sets
    // them and does not just find them at 0.
    f.p().source_index = 2;
    f.p().target_index = 2;
    f.open();
    EXPECT_TRUE(f.p().wizard_open);
    EXPECT_EQ(f.p().source_index, 0u) << n;
    // The target prefers the second connection, so that source and target differ at first. With
    // fewer than two there is no second, and it stays at 0.
    EXPECT_EQ(f.p().target_index, n >= 2 ? 1u : 0u) << n;
    const auto source = view::picker_choices(f.p(), WizardPicker::Source);
    const auto target = view::picker_choices(f.p(), WizardPicker::Target);
    EXPECT_EQ(view::picker_text(source), n == 0 ? " ⌄" : "conn-1 ⌄");
    EXPECT_EQ(view::picker_text(target), n == 0 ? " ⌄" : n == 1 ? "conn-1 ⌄" : "bucket-2 ⌄");
  }
}

TEST(WizardState, ReopeningKeepsThePlanAndClearsTheRest) {
  Wizard f(plain_profiles(3));
  f.open();
  // Each setting is moved off its starting value, so the checks after reopening can tell a kept
  // value from one that was reset to its default.
  f.choose(WizardPicker::Conflict, 2);
  f.choose(WizardPicker::Checksum, 1);
  f.choose(WizardPicker::CostPreset, 2);
  f.choose(WizardPicker::Source, 2);
  f.choose(WizardPicker::Target, 0);
  f.type(*f.p().source_prefix_input, "data/");
  f.type(*f.p().target_prefix_input, "copy/");
  f.type(f.number(0), "12");
  ui::update(*f.ws, [](workspace_model::Workspace& w) { view::toggle_allow_retire(w); });
  f.p().source_base = "a/";
  f.p().error = std::make_shared<const std::string>("x");
  // Has to follow the edits above, because each of them drops the preview and the draft job again.
  f.previewed();
  ui::update(*f.ws, [](workspace_model::Workspace& w) { view::on_cancel_clicked(w); });
  EXPECT_FALSE(f.p().wizard_open);
  EXPECT_TRUE(f.p().preview);  // 取消 keeps every field

  const std::uint64_t before = f.p().generation;
  f.open();
  // Reopening also moves the generation, so the outcome of a task begun before it no longer
  // matches the plan.
  EXPECT_EQ(f.p().generation, before + 1);
  EXPECT_EQ(f.p().conflict, migrate::ConflictPolicy::stop);
  EXPECT_EQ(f.p().checksum, migrate::ChecksumKind::sha256);
  EXPECT_EQ(f.p().cost_preset, 2u);
  EXPECT_EQ(f.p().source_prefix_input->text(), "data/");
  EXPECT_EQ(f.p().target_prefix_input->text(), "copy/");
  EXPECT_EQ(f.number(0).text(), "12");
  // Not typed by the test: choosing preset 2 wrote its egress price here, and reopening keeps that
  // text too.
  EXPECT_EQ(f.number(2).text(), "0.5");
  EXPECT_FALSE(f.p().preview);
  EXPECT_FALSE(f.p().created_job);
  EXPECT_FALSE(f.p().error);
  // The permission to retire the source does not outlive the dialog. It has to be given again for
  // each opening, unlike the other plan settings.
  EXPECT_FALSE(f.p().allow_retire);
  EXPECT_FALSE(f.p().source_base);
  EXPECT_EQ(f.p().source_index, 0u);
  EXPECT_EQ(f.p().target_index, 1u);
}

TEST(WizardState, EveryPlanChangeDropsPreviewAndDraftJob) {
  Wizard f(plain_profiles(2));
  f.open();
  std::vector<text_input::TextInput*> inputs{f.p().source_prefix_input.get(), f.p().target_prefix_input.get()};
  for (auto& n : f.p().number_inputs) inputs.push_back(n.get());
  for (auto* in : inputs) {
    // Set up again in each round, since the change made in the round before has dropped both.
    f.previewed();
    const auto before = f.p().generation;
    f.type(*in, "1");
    EXPECT_TRUE(f.plan_dropped(before)) << in->text();
  }
  for (std::size_t k = 0; k < view::kPickerCount; ++k) {
    f.previewed();
    const auto before = f.p().generation;
    // Item 0 is already the current one for some pickers, such as the source. Choosing it still
    // counts as a change and drops the plan.
    f.choose(static_cast<WizardPicker>(k), 0);
    EXPECT_TRUE(f.plan_dropped(before)) << k;
  }
  f.previewed();
  auto before = f.p().generation;
  ui::update(*f.ws, [](workspace_model::Workspace& w) { view::toggle_allow_retire(w); });
  EXPECT_TRUE(f.p().allow_retire);
  EXPECT_TRUE(f.plan_dropped(before));

  // The retire confirmation is no plan input; Enter does nothing.
  f.previewed();
  // Read again after the toggle, which moved the generation by one; the old number would make the
  // next comparison fail.
  before = f.p().generation;
  f.type(*f.p().retire_input, "bucket");
  f.key(*f.p().source_prefix_input, true);
  EXPECT_EQ(f.p().generation, before);
  EXPECT_TRUE(f.p().preview && f.p().created_job && f.p().wizard_open);

  // Escape closes, but not while a page task runs.
  f.p().busy = true;
  f.key(f.number(3), false);
  EXPECT_TRUE(f.p().wizard_open);
  f.p().busy = false;
  f.key(*f.p().target_prefix_input, false);
  EXPECT_FALSE(f.p().wizard_open);
  EXPECT_TRUE(f.p().preview);
}

TEST(WizardState, PickerItemsTicksAndChoices) {
  Wizard f(plain_profiles(3));
  f.open();
  // Writes the items as one string with the ticked ones in brackets, so that labels, order and
  // ticks are compared together.
  auto labels = [](const std::vector<workspace_model::PopupItem>& items) {
    std::string out;
    for (const auto& i : items) out += (i.ticked ? "[" + i.label + "]" : i.label) + ";";
    return out;
  };
  EXPECT_EQ(labels(f.items(WizardPicker::Source)), "[conn-1];bucket-2;conn-3;");
  EXPECT_EQ(labels(f.items(WizardPicker::Target)), "conn-1;[bucket-2];conn-3;");
  EXPECT_EQ(labels(f.items(WizardPicker::Conflict)), "[相同则跳过];覆盖;遇到已存在就停止;");
  EXPECT_EQ(labels(f.items(WizardPicker::Checksum)), "[CRC32C];SHA-256;");
  EXPECT_EQ(labels(f.items(WizardPicker::CostPreset)), "[AWS];Cloudflare R2;阿里云 OSS;自定义;");
  // A number that stands for no picker gives an empty list instead of the items of another picker.
  EXPECT_TRUE(f.items(static_cast<WizardPicker>(5)).empty());

  // Each choice lands where the picker says, and the popup closes.
  f.ws->popup = workspace_model::Popup{};
  f.choose(WizardPicker::Source, 2);
  EXPECT_FALSE(f.ws->popup);
  f.choose(WizardPicker::Target, 2);
  f.choose(WizardPicker::Conflict, 1);
  f.choose(WizardPicker::Checksum, 1);
  EXPECT_EQ(f.p().source_index, 2u);
  EXPECT_EQ(f.p().target_index, 2u);
  EXPECT_EQ(f.p().conflict, migrate::ConflictPolicy::overwrite);
  EXPECT_EQ(f.p().checksum, migrate::ChecksumKind::sha256);
  EXPECT_EQ(labels(f.items(WizardPicker::Checksum)), "CRC32C;[SHA-256];");
  // An index past the list sets these two back to their first entry. Both were at 1 before, so the
  // fallback is visible.
  f.choose(WizardPicker::Conflict, 9);
  f.choose(WizardPicker::Checksum, 9);
  EXPECT_EQ(f.p().conflict, migrate::ConflictPolicy::skip_if_match);
  EXPECT_EQ(f.p().checksum, migrate::ChecksumKind::crc32c);

  // A preset writes its prices; an index past the list writes none.
  f.choose(WizardPicker::CostPreset, 1);
  EXPECT_EQ(f.number(2).text(), "0");
  EXPECT_EQ(f.number(3).text(), "0.0045");
  f.choose(WizardPicker::CostPreset, 3);
  EXPECT_EQ(f.number(2).text(), "0.09");
  EXPECT_EQ(f.number(3).text(), "0.005");
  // Differs from the prices of the presets chosen above, so a write by the next choice would show.
  f.type(f.number(2), "1.25");
  f.choose(WizardPicker::CostPreset, 4);
  // Unlike the conflict and checksum pickers, this one keeps the index past its list. No item is
  // ticked then, and the typed price stays.
  EXPECT_EQ(f.p().cost_preset, 4u);
  EXPECT_EQ(f.number(2).text(), "1.25");
  EXPECT_EQ(labels(f.items(WizardPicker::CostPreset)), "AWS;Cloudflare R2;阿里云 OSS;自定义;");

  // While the workspace loads or saves, a choice only closes the popup.
  for (bool loading : {true, false}) {
    // Exactly one of the two flags is set in each round, so both are shown to block a choice on
    // their own.
    f.ws->loading = loading;
    f.ws->saving = !loading;
    f.ws->popup = workspace_model::Popup{};
    const auto before = f.p().generation;
    // The source stands at 2, so a choice of 0 that got through would change the index and the
    // generation.
    f.choose(WizardPicker::Source, 0);
    EXPECT_FALSE(f.ws->popup);
    EXPECT_EQ(f.p().source_index, 2u);
    EXPECT_EQ(f.p().generation, before);
  }
}

TEST(WizardState, BrowserRequestFillsTheWizard) {
  Wizard f(plain_profiles(3));
  // The browser event reaches the wizard through this shared hook, so it is set before the first
  // event and cleared at the end for the tests that follow.
  workspace_model::neighbours().open_migration_wizard = view::open_prefilled;
  const std::uint64_t conn = f.ws->state.connections[1].id;
  using Migrate = browser::BrowserEvent::MigrateRequested;
  // A leftover base from an earlier request. A request for a whole folder has to clear it, or it
  // would be applied to lines it has nothing to do with.
  f.p().source_base = "stale/";
  ui::update(*f.ws, [&](workspace_model::Workspace& w) {
    shell::on_browser_event(w, conn, browser::BrowserEvent{Migrate{"photos/2024/", {}}});
  });
  EXPECT_TRUE(f.p().wizard_open);
  EXPECT_EQ(f.p().source_index, 1u);
  // The target is the one that opening picks, the second connection. It is not moved aside when
  // the request makes the same connection the source.
  EXPECT_EQ(f.p().target_index, 1u);
  EXPECT_FALSE(f.p().source_base);
  EXPECT_EQ(f.p().source_prefix_input->text(), "photos/2024/");
  EXPECT_EQ(f.p().target_prefix_input->text(), "");

  ui::update(*f.ws, [&](workspace_model::Workspace& w) {
    shell::on_browser_event(w, conn, browser::BrowserEvent{Migrate{"/a", {"a/x.txt", "a/y.txt"}}});
  });
  // The folder /a is normalized to a/ before it is stored. With keys in the request, the keys fill
  // the source field one per line and the folder becomes the target prefix.
  EXPECT_EQ(f.p().source_base, "a/");
  EXPECT_EQ(f.p().source_prefix_input->text(), "a/x.txt\na/y.txt");
  EXPECT_EQ(f.p().target_prefix_input->text(), "a/");
  workspace_model::neighbours().open_migration_wizard = nullptr;
}

// --- the overlay, offscreen ---

struct Drawn : Wizard {
  // Holds the overlay as a child and destroys it with itself. Members of a derived struct go
  // before those of its base, so the widgets are gone before the workspace they show.
  QWidget host;
  QWidget* overlay = nullptr;
  explicit Drawn(profiles::ProfileList list) : Wizard(std::move(list)) {
    host.resize(1180, 800);
    open();
    draw();
    host.show();
  }
  // Has to be called after a test changes page state directly, since find() sees the overlay as it
  // was last drawn.
  void draw() {
    QWidget* next = view::render_wizard(*ws, overlay);
    // render_wizard returns the overlay it was given when it could update it, and otherwise
    // another one or null. The old one is deleted only when the pointer differs.
    if (next != overlay) {
      delete overlay;
      overlay = next;
      if (overlay) {
        overlay->setParent(&host);
        overlay->setGeometry(host.rect());
        // Needed after setParent, which hides a widget even if it was visible before.
        overlay->show();
      }
    }
  }
  template <class T = QWidget>
  T* find(const char* id) {
    return overlay ? overlay->findChild<T*>(QString::fromUtf8(id)) : nullptr;
  }
  QAccessibleInterface* a11y(const char* id) { return QAccessible::queryAccessibleInterface(find(id)); }
  // The interface is dereferenced without a check, so the id has to belong to an element of the
  // current overlay.
  bool enabled(const char* id) { return !a11y(id)->state().disabled; }
};

TEST(WizardOverlay, ElementsNamesAndEnabling) {
  {
    Drawn f({});
    ASSERT_TRUE(f.find("migration-wizard"));
    // Without a chosen connection the accessible name is the bare label. With one, the label and
    // the value are joined, as the list below expects.
    EXPECT_EQ(f.a11y("settings-button-源连接")->text(QAccessible::Name), "源连接");
    EXPECT_EQ(f.find("settings-button-目标连接")->property("text").toString(), " ⌄");
    EXPECT_FALSE(f.enabled("settings-button-migration-preview"));  // no saved connection
    EXPECT_FALSE(f.enabled("settings-button-migration-start"));
    EXPECT_TRUE(f.enabled("settings-button-migration-cancel"));
  }
  Drawn f(plain_profiles(2));
  const std::vector<std::tuple<const char*, QString, QAccessible::Role>> named = {
      {"settings-button-源连接", "源连接：conn-1", QAccessible::Button},
      {"settings-button-目标连接", "目标连接：bucket-2", QAccessible::Button},
      {"settings-button-目标上已有对象", "目标上已有对象：相同则跳过", QAccessible::Button},
      {"settings-button-校验", "校验：CRC32C", QAccessible::Button},
      {"settings-button-费用预设", "费用预设：AWS", QAccessible::Button},
      {"settings-area-source-prefix-input", "源前缀 / 每行一个对象", QAccessible::EditableText},
      {"settings-field-target-prefix-input", "目标前缀", QAccessible::EditableText},
      {"settings-field-并发 (1–64)-input", "并发 (1–64)", QAccessible::EditableText},
      {"settings-field-退役保留（小时）-input", "退役保留（小时）", QAccessible::EditableText},
      {"settings-toggle-allow-retire", "允许校验后退役源（仍需输入桶名）", QAccessible::CheckBox},
      {"settings-button-migration-cancel", "取消", QAccessible::Button},
      {"settings-button-migration-preview", "预览", QAccessible::Button},
      {"settings-button-migration-start", "开始迁移", QAccessible::Button},
  };
  for (const auto& [id, name, role] : named) {
    QAccessibleInterface* i = f.a11y(id);
    ASSERT_TRUE(i) << id;
    EXPECT_EQ(i->text(QAccessible::Name), name) << id;
    EXPECT_EQ(i->role(), role) << id;
  }
  for (const char* id : {"settings-area-source-prefix", "settings-field-target-prefix", "settings-field-带宽 MiB/s，0 不限",
                         "settings-field-出站 $/GB", "settings-field-请求 $/千次", "settings-field-自动增量（分钟，0 关闭）"}) {
    EXPECT_TRUE(f.find(id)) << id;
  }
  EXPECT_EQ(f.find("settings-button-目标连接")->property("text").toString(), "bucket-2 ⌄");
  // The concurrency field says that it bounds the copies, not every request.
  EXPECT_EQ(f.a11y("settings-field-并发 (1–64)-input")->text(QAccessible::Description),
            QString::fromUtf8(execution::kConcurrencyHint.data(), execution::kConcurrencyHint.size()));
  EXPECT_TRUE(f.enabled("settings-button-migration-preview"));
  EXPECT_FALSE(f.enabled("settings-button-migration-start"));
  EXPECT_FALSE(f.a11y("settings-toggle-allow-retire")->state().checked);

  // Busy: the pickers and the three buttons rest; the switch still works.
  f.p().busy = true;
  // Set so that busy alone can be the reason why the start button rests.
  f.p().preview = migrate::Preview{};
  f.draw();
  for (const char* id : {"settings-button-源连接", "settings-button-费用预设", "settings-button-migration-cancel",
                         "settings-button-migration-preview", "settings-button-migration-start"}) {
    EXPECT_FALSE(f.enabled(id)) << id;
  }
  QTest::mouseClick(f.find("settings-button-源连接"), Qt::LeftButton);
  EXPECT_FALSE(f.ws->popup);
  QTest::mouseClick(f.find("settings-toggle-allow-retire"), Qt::LeftButton);
  EXPECT_TRUE(f.p().allow_retire);
  // The toggle is a change of the plan even while busy, so it dropped the preview. That is why the
  // preview is set once more before the start button is checked.
  EXPECT_FALSE(f.p().preview);
  f.p().busy = false;
  f.p().preview = migrate::Preview{};
  f.draw();
  EXPECT_TRUE(f.a11y("settings-toggle-allow-retire")->state().checked);
  EXPECT_TRUE(f.enabled("settings-button-migration-start"));
}

TEST(WizardOverlay, PickersOpenTheirPopupWhereAsked) {
  Drawn f(plain_profiles(2));
  QWidget* conflict = f.find("settings-button-目标上已有对象");
  ASSERT_TRUE(conflict);
  // Clicks at a point off the centre, so the position check can tell the pointer's place from the
  // button's corner or middle. The popup stands in the host's coordinates, hence the mapTo below.
  QTest::mouseClick(conflict, Qt::LeftButton, {}, QPoint(5, 6));
  ASSERT_TRUE(f.ws->popup);
  EXPECT_EQ(f.ws->popup->request.kind, 4);
  EXPECT_EQ(f.ws->popup->request.sub_kind, 2);
  EXPECT_EQ(f.ws->popup->items.size(), 3u);
  const QPoint at = conflict->mapTo(&f.host, QPoint(5, 6));
  EXPECT_EQ(f.ws->popup->x, at.x());
  EXPECT_EQ(f.ws->popup->y, at.y());

  // From the keyboard: below the button's lower-left corner.
  f.ws->popup.reset();
  QWidget* preset = f.find("settings-button-费用预设");
  {
    ui::UpdateScope scope;
    ui::dispatch_action(preset, button::ActivateButton{});
  }
  ASSERT_TRUE(f.ws->popup);
  EXPECT_EQ(f.ws->popup->request.sub_kind, 4);
  const QPoint corner = preset->mapTo(&f.host, QPoint(0, preset->height()));
  EXPECT_EQ(f.ws->popup->x, corner.x());
  EXPECT_EQ(f.ws->popup->y, corner.y());
}

TEST(WizardOverlay, PreviewSentenceAndErrorAsPlainText) {
  Drawn f(plain_profiles(1));
  // Both elements exist from the start and are only hidden while they have nothing to say, so
  // find() can be used on them without a check.
  EXPECT_TRUE(f.find("migration-wizard-preview")->isHidden());
  EXPECT_TRUE(f.find("migration-wizard-error")->isHidden());
  migrate::Preview p;
  p.conflicts = 1;
  // Markup in a key or an error has to appear literally. With automatic format detection a QLabel
  // could render such text as rich text.
  p.conflict_sample = {"<img src=x>"};
  f.p().preview = p;
  f.p().error = std::make_shared<const std::string>("<b>源和目标是同一位置</b>");
  f.draw();
  auto* sentence = f.find<QLabel>("migration-wizard-preview");
  EXPECT_FALSE(sentence->isHidden());
  EXPECT_EQ(sentence->textFormat(), Qt::PlainText);
  EXPECT_TRUE(sentence->text().endsWith("<img src=x>"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(sentence)->text(QAccessible::Name), sentence->text());
  auto* error = f.find("migration-wizard-error")->findChild<QLabel*>();
  EXPECT_FALSE(f.find("migration-wizard-error")->isHidden());
  EXPECT_EQ(error->textFormat(), Qt::PlainText);
  EXPECT_EQ(error->text(), "<b>源和目标是同一位置</b>");

  // The same overlay, updated in place; closed, the slot empties.
  QWidget* before = f.overlay;
  f.draw();
  EXPECT_EQ(f.overlay, before);
  f.p().wizard_open = false;
  f.draw();
  EXPECT_FALSE(f.overlay);
}

// --- creating jobs ---

struct Database {
  orvo::test::DatabaseFile file{"wizard-db"};
  db::OpenSlot slot;
  Database() {
    slot.set(file.db);
    // The task reads its database through this seam. The destructor clears the pointer before the
    // slot goes away. Tests declare the Database before the wizard, so it outlives the wizard.
    seams().slot = &slot;
  }
  ~Database() { seams().slot = nullptr; }
  // Asks the sqlite3 command line tool, a process of its own, so it sees only what was committed
  // to the file. The tool has to be on the path. A failing statement prints nothing to standard
  // output, so the comparison with the expected text fails.
  std::string sql(const std::string& statement) const {
    QProcess p;
    p.start("sqlite3", {QString::fromStdString(file.path.string()), QString::fromStdString(statement)});
    EXPECT_TRUE(p.waitForFinished(10000));
    return p.readAllStandardOutput().trimmed().toStdString();
  }
};

struct Creating : Wizard {
  Creating(profiles::ProfileList list) : Wizard(std::move(list)) { open(); }
  void press() {
    ui::update(*ws, [](workspace_model::Workspace& w) { execution::create_from_wizard(w); });
  }
  // Pumps the event loop until the task has reported back. When the press started no task it
  // returns at once, so a test that needs a task should check busy first.
  bool settled() { return orvo::test::pump_until([&] { return !p().busy; }); }
  std::string error() { return p().error ? *p().error : ""; }
};

TEST(WizardCreate, DefaultsMakeOneJobAndASecondPressReusesIt) {
  Database d;
  Creating f({moto_profile("src"), moto_profile("dst")});
  // After trimming, one line is left, so this is the prefix data/ and not a selection of keys.
  f.type(*f.p().source_prefix_input, " \n data/ \n");
  f.press();
  EXPECT_TRUE(f.p().busy);
  ASSERT_TRUE(f.settled());
  ASSERT_TRUE(f.p().created_job) << f.error();
  ASSERT_TRUE(f.p().preview);
  EXPECT_FALSE(f.p().error);
  const std::int64_t job = *f.p().created_job;
  // The stored text is compared as a whole, so a renamed, reordered or added option in the JSON
  // fails here.
  EXPECT_EQ(d.sql("SELECT options FROM migrations WHERE id = " + std::to_string(job)),
            R"({"concurrency":6,"bandwidth_bps":null,"conflict":"skip_if_match","checksum":"crc32c",)"
            R"("copy_tags":false,"storage_class":null,"delta_interval_secs":null,"allow_retire":false,)"
            R"("retention_secs":0,"rates":{"name":"AWS","egress_per_gb":0.09,"requests_per_thousand":0.005}})");
  // The target field was left empty, so the job took the source prefix for both sides.
  EXPECT_EQ(d.sql("SELECT source_prefix || '|' || target_prefix FROM migrations"), "data/|data/");
  // The job list was read again.
  EXPECT_TRUE(orvo::test::pump_until([&] { return f.p().jobs.size() == 1; }));

  // Again without a change: the options go into the same job.
  ui::update(f.number(0), [](text_input::TextInput& i) { i.set_text("9"); });  // no event
  f.press();
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.p().created_job, job) << f.error();
  EXPECT_EQ(d.sql("SELECT count(*) FROM migrations"), "1");
  EXPECT_EQ(d.sql("SELECT json_extract(options, '$.concurrency') FROM migrations"), "9");
}

TEST(WizardCreate, RefusalsAndBadInputLeaveNoRow) {
  Database d;
  const auto source = moto_profile("src");
  Creating f({source, moto_profile("dst")});

  // A bad number: the line, no task.
  f.type(f.number(1), "6,5");
  f.press();
  EXPECT_FALSE(f.p().busy);
  EXPECT_EQ(f.error(), "请检查数字字段：“带宽 MiB/s，0 不限”不是数字（例如 6 或 0.5）");
  f.type(f.number(1), "0");

  // A picker past the list: nothing at all.
  f.p().error.reset();
  // Written to the page directly, since there are only two connections and the menu offers no item
  // 5.
  f.p().target_index = 5;
  f.press();
  EXPECT_FALSE(f.p().busy);
  EXPECT_FALSE(f.p().error);
  // Together with the source at 0, both sides are now the same bucket, which the first case below
  // relies on.
  f.p().target_index = 0;

  struct Case {
    std::string source_text;
    std::string error;
  };
  const Case cases[] = {
      {"same/", "源和目标是同一位置"},  // source and target both the first connection
      {"/\n//", "没有要迁移的对象"},
  };
  for (const Case& c : cases) {
    f.type(*f.p().source_prefix_input, c.source_text);
    f.press();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.error(), c.error);
    EXPECT_FALSE(f.p().created_job);
    EXPECT_FALSE(f.p().preview);
  }
  EXPECT_EQ(d.sql("SELECT count(*) FROM migrations"), "0");

  // What the form cannot send is still shown as the store says it.
  execution::CreationRequest r;
  r.source = source;
  r.target = source;
  r.target_prefix = "elsewhere/";
  // The form accepts prices from 0 up, so a negative one can only be tried with a request built by
  // hand.
  r.options.rates.egress_per_gb = -1;
  r.slot = &d.slot;
  auto refused = runtime::run_on_core([r] { return execution::create_and_preview(r); }).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "费用单价需要是非负数字");
  // Put back to a valid price, so the next refusal can only come from the selection, whose b/x
  // lies outside a/.
  r.options.rates.egress_per_gb = 0;
  r.source_prefix = "a/";
  r.selection = std::vector<std::string>{"b/x"};
  refused = runtime::run_on_core([r] { return execution::create_and_preview(r); }).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "选项不在源文件夹内");
  EXPECT_EQ(d.sql("SELECT count(*) FROM migrations"), "0");
}

TEST(WizardCreate, NoDatabase) {
  // An empty slot of the test's own, put in the seam in place of a Database. The seam is cleared
  // at the end, before the slot goes out of scope.
  db::OpenSlot none;
  none.set(std::nullopt);
  seams().slot = &none;
  Creating f({moto_profile("src"), moto_profile("dst")});
  // Set after Creating has opened the wizard, since opening would have cleared it.
  f.p().preview = migrate::Preview{};
  f.press();
  ASSERT_TRUE(f.settled());
  EXPECT_EQ(f.error(), "没有本地数据库");
  EXPECT_TRUE(f.p().preview);  // kept as it was
  EXPECT_FALSE(f.p().created_job);
  seams().slot = nullptr;
}

TEST(WizardCreate, AnEditDuringTheTaskDropsItsOutcome) {
  Database d;
  Creating f({moto_profile("src"), moto_profile("dst")});
  f.press();
  ASSERT_TRUE(f.p().busy);
  // The edit moves the generation while the task runs. Its outcome then belongs to an old plan:
  // busy is still cleared, but no preview, job or error is stored.
  f.type(f.number(0), "8");
  ASSERT_TRUE(f.settled());
  EXPECT_FALSE(f.p().preview);
  EXPECT_FALSE(f.p().created_job);
  EXPECT_FALSE(f.p().error);
  // The job it made stays a draft; the list is not read again for it.
  EXPECT_EQ(d.sql("SELECT count(*) FROM migrations"), "1");
  // A read that must not happen gives nothing to wait for, so the test allows a fixed time in
  // which a wrongly started one could fill the list.
  QTest::qWait(300);
  EXPECT_TRUE(f.p().jobs.empty());
}

TEST(WizardStart, NeedsAPreviewThenRunsTheDraftJob) {
  Wizard f(plain_profiles(2));
  f.open();
  // Selects a connection first, so that the check below shows start_action clearing it when it
  // switches to the migrations.
  f.ws->selection = f.ws->state.connections[0].id;
  auto start = [&] { ui::update(*f.ws, [](workspace_model::Workspace& w) { execution::start_action(w); }); };
  start();
  EXPECT_TRUE(f.ws->show_migrations);
  EXPECT_FALSE(f.ws->selection);
  EXPECT_TRUE(f.p().wizard_open);
  // Start does not make a preview itself. Without one it leaves the dialog open and says what to
  // do first.
  EXPECT_EQ(f.p().error ? *f.p().error : "", "先看预览里的体积和费用，再开始。");

  f.p().preview = migrate::Preview{};
  // Again a number with no row behind it. What is checked is that the same number arrives in
  // open_job and in active_run.
  f.p().created_job = 41;
  start();
  EXPECT_FALSE(f.p().wizard_open);
  EXPECT_EQ(f.p().open_job, 41);
  ASSERT_TRUE(f.p().active_run);
  EXPECT_EQ(f.p().active_run->job, 41);
  EXPECT_FALSE(f.p().error);

  // A second job while the first runs is refused by the run's start.
  f.open();
  f.p().preview = migrate::Preview{};
  f.p().created_job = 42;
  start();
  EXPECT_EQ(f.p().error ? *f.p().error : "", "已有迁移在运行。");
  // The refused start leaves the running job alone: active_run still names 41.
  EXPECT_EQ(f.p().active_run->job, 41);
}

}  // namespace
}  // namespace orvo::migration
