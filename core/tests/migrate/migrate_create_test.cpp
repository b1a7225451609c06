// Job creation and the options change against a real database file and the
// session's gnome-keyring: the order of the checks, what a created row
// holds, and that a refusal writes nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "migrate/create.h"
#include "migrate/credentials.h"
#include "migrate/load.h"
#include "migrate_fixture.h"

namespace orvo::migrate {
namespace {

using orvo::test::scalar;
using orvo::test::text;
using test::ok;

// Runs job creation and option saving on the core runtime and compares the outcome with what a
// second connection sees in the migrations table. The two table-driven tests describe each case as
// a Plan, pass it to create() and count rows around the call, so a refusal must give its exact
// message and add no row. The other tests read stored columns back as joined text. Plans of one
// test share a store, and accepted ones leave their rows in it, hence a new count for each.
Options with_prices(double egress, double requests) {
  Options o;
  o.rates.egress_per_gb = egress;
  o.rates.requests_per_thousand = requests;
  return o;
}

// Both profiles default to the same endpoint and bucket, so a plan that sets only prefixes
// compares two folders of one place.
struct Plan {
  const char* name;
  profiles::Profile source = test::profile("src", "a");
  profiles::Profile target = test::profile("dst", "a");
  std::string source_prefix;
  std::vector<std::string> items;  // none: a prefix job
  std::string target_prefix;
  Options options;
  std::string expect;  // the refusal; empty: created
};

// Picks the entry point by whether the plan lists items. A list such as {"", "/", "//"} is not
// empty, so it takes the selection path and is refused there instead of turning into a prefix job.
Result<std::int64_t> create(const db::Database& db, const Plan& p) {
  return test::on_core([db, p]() {
    if (p.items.empty()) {
      return create_job(db, p.source, p.target, p.source_prefix, "", "", p.target_prefix, p.options);
    }
    return create_job_from_selection(db, p.source, p.target, p.source_prefix, p.items, p.target_prefix, p.options);
  });
}

TEST(MigrateCreate, RefusalsComeInTheirOrderAndWriteNothing) {
  test::Store s = test::open_store();
  // NaN compares false with every number, so a check for price < 0 alone would let it through, and
  // infinity too.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  auto padded = test::profile("dst", "a");
  padded.endpoint = "  https://s3.example.com ";
  auto rooted = test::profile("dst", "a");  // the same bucket below its folder "photos"
  // The root counts as part of the place: /photos/ plus target prefix 2024 is photos/2024/,
  // exactly the source of the plan that is refused. Against source photos/ the same target lies
  // one level down, which is allowed.
  rooted.root = "/photos/";

  // Plans that break two rules pin the order of the checks. A NaN price with equal prefixes
  // reports the price, and an item outside docs/ with price -1 reports the item, so items come
  // before prices and prices before the place. -0.0 passes because it equals zero. Prefixes are
  // normalised before the comparison: " photos" and "photos/" are one.
  std::vector<Plan> plans = {
      {.name = "same prefix", .source_prefix = "photos/", .target_prefix = "photos/", .expect = "源和目标是同一位置"},
      {.name = "target not normalised",
       .source_prefix = "photos/",
       .target_prefix = " photos",
       .expect = "源和目标是同一位置"},
      {.name = "below the source", .source_prefix = "photos/", .target_prefix = "photos/2024/"},
      {.name = "padded endpoint",
       .target = padded,
       .source_prefix = "photos/",
       .target_prefix = "photos/",
       .expect = "源和目标是同一位置"},
      {.name = "one bucket, two roots",
       .target = rooted,
       .source_prefix = "photos/2024/",
       .target_prefix = "2024",
       .expect = "源和目标是同一位置"},
      {.name = "two roots, other place", .target = rooted, .source_prefix = "photos/", .target_prefix = "2024/"},
      {.name = "zero prices", .source_prefix = "a/", .target_prefix = "b/", .options = with_prices(0, -0.0)},
      {.name = "negative", .source_prefix = "a/", .target_prefix = "b/", .options = with_prices(-0.01, 0),
       .expect = "费用单价需要是非负数字"},
      {.name = "infinite", .source_prefix = "a/", .target_prefix = "b/", .options = with_prices(0, inf),
       .expect = "费用单价需要是非负数字"},
      {.name = "price wins", .source_prefix = "a/", .target_prefix = "a/", .options = with_prices(nan, 0),
       .expect = "费用单价需要是非负数字"},
      {.name = "no items",
       .source_prefix = "",
       .items = {"", "/", "//"},
       .target_prefix = "x/",
       .expect = "没有要迁移的对象"},
      {.name = "outside the folder",
       .source_prefix = "docs/",
       .items = {"photos/x.jpg"},
       .target_prefix = "x/",
       .expect = "选项不在源文件夹内"},
      {.name = "outside wins over price",
       .source_prefix = "docs/",
       .items = {"photos/x.jpg"},
       .target_prefix = "x/",
       .options = with_prices(-1, 0),
       .expect = "选项不在源文件夹内"},
      {.name = "root selection", .source_prefix = "", .items = {"photos/x.jpg"}, .target_prefix = "x/"},
      {.name = "selection onto its base",
       .source_prefix = "docs",
       .items = {"docs/a.txt"},
       .target_prefix = "docs",
       .expect = "源和目标是同一位置"},
  };
  for (const Plan& p : plans) {
    const auto rows = scalar(s.c, "SELECT count(*) FROM migrations");
    auto r = create(s.db, p);
    if (p.expect.empty()) {
      EXPECT_TRUE(r) << p.name << ": " << r.error().full();
      EXPECT_EQ(scalar(s.c, "SELECT count(*) FROM migrations"), rows + 1) << p.name;
    } else {
      // Must be an ASSERT: the next line reads the error, which a success does not carry.
      ASSERT_FALSE(r) << p.name;
      EXPECT_EQ(r.error().full(), p.expect) << p.name;
      EXPECT_EQ(scalar(s.c, "SELECT count(*) FROM migrations"), rows) << p.name;
    }
  }
}

// One bucket reached through two spellings of its endpoint is one place;
// a selected folder cannot be the target itself. Refused before anything
// is written.
TEST(MigrateCreate, OnePlaceHoweverItsEndpointIsWritten) {
  test::Store s = test::open_store();
  auto at = [](const char* endpoint, const char* region = "") {
    auto p = test::profile("side", "a");
    p.endpoint = endpoint;
    p.region = region;
    p.access_key_id = "AKIAONE";
    p.secret_access_key = "one-secret";
    return p;
  };
  auto keyless = test::profile("env", "a");
  // With no keys either, this profile takes its endpoint from AWS_ENDPOINT_URL, set before the
  // first create. The plan with keys, an empty endpoint and region eu-west-1 runs under the same
  // variable and must still match Amazon's regional address.
  keyless.endpoint = "";
  ::setenv("AWS_ENDPOINT_URL", "http://127.0.0.1:9", 1);
  // Letter case, a trailing slash and the scheme's default port do not make a new place, while
  // ports 9 and 10 stay apart. In the selection plans the base photos/ differs from the target
  // photos/2024/, so the place check does not catch them; the target is matched against the items
  // instead. photos/2024/copy/ equals no item and passes.
  const std::vector<Plan> plans = {
      {.name = "an address and its name",
       .source = at("http://127.0.0.1:9"),
       .target = at("http://localhost:9/"),
       .source_prefix = "proj/",
       .target_prefix = "proj/",
       .expect = "源和目标是同一位置"},
      {.name = "the scheme's own port",
       .source = at("HTTP://Host.Example:80"),
       .target = at("http://host.example"),
       .source_prefix = "p/",
       .target_prefix = "p",
       .expect = "源和目标是同一位置"},
      {.name = "an empty endpoint from AWS_ENDPOINT_URL",
       .source = keyless,
       .target = at("http://localhost:9"),
       .source_prefix = "proj/",
       .target_prefix = "proj/",
       .expect = "源和目标是同一位置"},
      {.name = "Amazon S3's global and regional forms",
       .source = at("", "eu-west-1"),
       .target = at("https://s3.eu-west-1.amazonaws.com", "eu-west-1"),
       .source_prefix = "p/",
       .target_prefix = "p/",
       .expect = "源和目标是同一位置"},
      {.name = "another port is another server",
       .source = at("http://127.0.0.1:9"),
       .target = at("http://localhost:10"),
       .source_prefix = "proj/",
       .target_prefix = "proj/"},
      {.name = "a selected folder as the target",
       .source = at("http://127.0.0.1:9"),
       .target = at("http://127.0.0.1:9"),
       .source_prefix = "photos/",
       .items = {"photos/2024/", "photos/2023/"},
       .target_prefix = "photos/2024",
       .expect = "目标前缀不能是所选的文件夹本身"},
      {.name = "the same folder through the other spelling",
       .source = at("http://127.0.0.1:9"),
       .target = at("http://localhost:9"),
       .source_prefix = "photos/",
       .items = {"photos/2024/", "photos/2023/"},
       .target_prefix = "photos/2024/",
       .expect = "目标前缀不能是所选的文件夹本身"},
      {.name = "below a selected folder",
       .source = at("http://127.0.0.1:9"),
       .target = at("http://127.0.0.1:9"),
       .source_prefix = "photos/",
       .items = {"photos/2024/", "photos/2023/"},
       .target_prefix = "photos/2024/copy/"},
  };
  for (const Plan& p : plans) {
    const auto rows = scalar(s.c, "SELECT count(*) FROM migrations");
    auto r = create(s.db, p);
    if (p.expect.empty()) {
      EXPECT_TRUE(r) << p.name << ": " << r.error().full();
    } else {
      ASSERT_FALSE(r) << p.name;
      EXPECT_EQ(r.error().full(), p.expect) << p.name;
      EXPECT_EQ(scalar(s.c, "SELECT count(*) FROM migrations"), rows) << p.name;
    }
  }
  ::unsetenv("AWS_ENDPOINT_URL");
}

TEST(MigrateCreate, ASelectionIsStoredWithItsBaseAndTheRowIsADraft) {
  test::Store s = test::open_store();
  auto source = test::profile("src", "a");
  source.access_key_id = "AKIASOURCE";
  source.secret_access_key = "source-secret";
  auto target = test::profile("dst", "b");
  target.root = "mirror";
  const std::int64_t id = ok(test::on_core([db = s.db, source, target]() {
    return create_job_from_selection(db, source, target, "docs", {"docs/a.txt", " /docs/b/"}, "copy", Options{});
  }));
  const std::string where = " FROM migrations WHERE id = " + std::to_string(id);
  // docs gains its trailing slash in prefix and base, and " /docs/b/" loses the space and the
  // leading slash but keeps the trailing one. The target's root, mirror, stays out of
  // target_prefix.
  EXPECT_EQ(text(s.c, "SELECT source_prefix || '|' || source_base || '|' || source_items || '|' || target_prefix" +
                          where),
            R"(docs/|docs/|["docs/a.txt","docs/b/"]|copy/)");
  EXPECT_EQ(text(s.c, "SELECT source_namespace" + where), profiles::storage_identity(source));
  EXPECT_EQ(text(s.c, "SELECT target_namespace" + where), profiles::storage_identity(target));
  // quote() turns the NULL preview into text; without it the NULL would make the whole joined
  // value NULL. The parts are state draft, listed 0, preview NULL, and 1 for equal times.
  EXPECT_EQ(text(s.c, "SELECT state || listed || quote(preview) || (created_at = updated_at)" + where),
            "draft0NULL1");
  EXPECT_EQ(text(s.c, "SELECT options" + where), Options{}.to_json());
  // The keys live in the job's entries, not in the row.
  EXPECT_EQ(text(s.c, "SELECT source_profile" + where).find("AKIASOURCE"), std::string::npos);
  Job job = ok(test::on_core([db = s.db, id]() { return load_job(db, id); }));
  EXPECT_EQ(job.source_profile, source);
  EXPECT_EQ(job.target_profile, target);
}

TEST(MigrateCreate, TheWizardsSourceFieldPicksPrefixOrSelection) {
  test::Store s = test::open_store();
  auto make = [&](std::string field) {
    return ok(test::on_core([db = s.db, field]() {
      return create_prefix_job(db, test::profile("src", "a"), field, test::profile("dst", "b"), "t", Options{});
    }));
  };
  auto row = [&](std::int64_t id) {
    return text(s.c, "SELECT source_prefix || '|' || source_base || '|' || source_items || '|' || target_prefix "
                     "FROM migrations WHERE id = " + std::to_string(id));
  };
  // One line is a prefix: outer spaces and the leading slash go, a trailing slash is added, and
  // base and items stay empty.
  EXPECT_EQ(row(make("  /photos/2024  ")), "photos/2024/|||t/");
  // Several lines are a selection. Blank ones are dropped, and the base is the folder the items
  // share, here photos/.
  EXPECT_EQ(row(make("photos/a.jpg\n\n  \nphotos/b/\n")), R"(photos/|photos/|["photos/a.jpg","photos/b/"]|t/)");
  // With no shared folder, prefix and base are both empty, so the joined text starts with two
  // separators.
  EXPECT_EQ(row(make("a.txt\nb/c.txt")), R"(||["a.txt","b/c.txt"]|t/)");
}

TEST(MigrateCreate, SavingOptionsChangesOnlyOptionsAndTime) {
  test::Store s = test::open_store();
  // Starts from a previewed job with fixed times 10 and 20, so a save that reset the state,
  // dropped the preview or touched created_at would show in the dump.
  const std::int64_t id = test::hand_row(s.c, {{"preview", "'{}'"}, {"state", "'previewed'"}});
  const std::string before = test::row_dump(s.c, id);
  auto save = [&](Options o) { return test::on_core([db = s.db, id, o]() { return save_options(db, id, o); }); };

  auto refused = save(with_prices(0.1, -1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full(), "费用单价需要是非负数字");
  // The dump includes updated_at, so a refused save may not even move the time.
  EXPECT_EQ(test::row_dump(s.c, id), before);

  Options o;
  o.concurrency = 12;
  o.bandwidth_bps = 1 << 20;
  ok(save(o));
  const std::string where = " FROM migrations WHERE id = " + std::to_string(id);
  EXPECT_EQ(text(s.c, "SELECT options" + where), o.to_json());
  // The row began with updated_at 20, so a value this large can only come from the save.
  EXPECT_GE(scalar(s.c, "SELECT updated_at" + where), 1'700'000'000);
  // Everything else as it was: the dump with options and updated_at put back.
  ASSERT_TRUE(s.c.exec("UPDATE migrations SET options = '" + test::kMinimalOptions + "', updated_at = 20"));
  // The two values put back must equal hand_row's defaults for these columns, or the dumps differ
  // even after a correct save.
  EXPECT_EQ(test::row_dump(s.c, id), before);
}

}  // namespace
}  // namespace orvo::migrate
