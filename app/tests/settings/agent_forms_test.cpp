// The agent pages' pure rules: limit parsing and wording, the unit switch,
// the workspace form check and the workspace a form saves as, and the
// mount helpers. No display.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/host/form_check.h"
#include "settings/host/limits.h"
#include "settings/host/mounts.h"

namespace orvo::settings::host {
namespace {

// The default limits as the form holds them, text and unit. Tests start from these and change
// single fields, so each case is judged on its own edit.
std::array<LimitField, kLimitCount> defaults() { return limits_to_fields(default_limits()); }

TEST(AgentLimits, ParsesAFieldOrSaysWhy) {
  struct Case {
    std::string text;
    std::uint64_t unit;
    // Either the value in base units or the exact error text.
    std::variant<std::uint64_t, std::string> want;
  };
  // Blanks around the text, ideographic ones too, are dropped before reading and before quoting it
  // in the error. One leading plus is allowed, a minus or full-width digits are not. A number that
  // does not fit 64 bits counts as no integer; one that fits but overflows when multiplied by its
  // unit is too large. With MiB the limit is 2^44 - 1: 17592186044415 times 2^20 is 2^64 - 2^20,
  // which still fits.
  const Case cases[] = {
      {" 256 ", kKiB, std::uint64_t{262144}},
      {"\u3000256\u3000", kKiB, std::uint64_t{262144}},
      {"+5", kMiB, std::uint64_t{5 * kMiB}},
      {"0007", 1, std::uint64_t{7}},
      {"18446744073709551615", 1, std::uint64_t{18446744073709551615ull}},
      {"", 1, std::string("请填写数字")},
      {" \t\u3000", kKiB, std::string("请填写数字")},
      {"+", 1, std::string("「+」不是整数")},
      {"-", 1, std::string("「-」不是整数")},
      {"-5", 1, std::string("「-5」不是整数")},
      {"++5", 1, std::string("「++5」不是整数")},
      {" 1.5 ", 1, std::string("「1.5」不是整数")},
      {"1,000", 1, std::string("「1,000」不是整数")},
      {"１２", 1, std::string("「１２」不是整数")},
      {"1 2", 1, std::string("「1 2」不是整数")},
      {"18446744073709551616", 1, std::string("「18446744073709551616」不是整数")},
      {"99999999999999999999", kMiB, std::string("「99999999999999999999」不是整数")},
      {"18014398509481984", kMiB, std::string("数值过大")},  // 2^54 MiB
      {"17592186044415", kMiB, std::uint64_t{17592186044415ull * kMiB}},
  };
  for (const Case& c : cases) {
    auto got = parse_limit_field({c.text, c.unit});
    if (const auto* n = std::get_if<std::uint64_t>(&c.want)) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *n) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), std::get<std::string>(c.want)) << c.text;
    }
  }
}

TEST(AgentLimits, TheFormTakesTheFirstFailureThenTheRanges) {
  struct Case {
    const char* what;
    // Index of the field and what replaces it. The order is read size, grep file size, grep total,
    // files, rm, ttl, concurrency, so inserting a limit in between shifts these indices.
    std::vector<std::pair<std::size_t, LimitField>> edits;
    const char* error;  // null: accepted
  };
  // Every field is parsed before any range is checked, and the first unreadable one gives the
  // message: field 0 is reported, not field 6. The cases sit on either side of the limits, 64 and
  // 65 MiB or 1024 and 1025 MiB. A zero read size gets the message of its own range, a zero ttl
  // the general one, and the ttl has no upper limit.
  const Case cases[] = {
      {"defaults", {}, nullptr},
      {"first field decides", {{0, {"", kKiB}}, {6, {"x", 1}}}, "请填写数字"},
      {"64 MiB read", {{0, {"64", kMiB}}, {1, {"64", kMiB}}}, nullptr},
      {"65 MiB read", {{0, {"65", kMiB}}}, "单次读取必须在 1 字节到 64 MiB 之间"},
      {"65 MiB grep file", {{1, {"65", kMiB}}}, "单个检索文件必须在 1 字节到 64 MiB 之间"},
      {"0 read", {{0, {"0", kKiB}}}, "单次读取必须在 1 字节到 64 MiB 之间"},
      {"0 ttl", {{5, {"0", 1}}}, "限额必须为正数"},
      {"100001 files", {{3, {"100001", 1}}}, "枚举不能超过 100000 个对象，检索总量不能超过 1 GiB"},
      {"100001 rm", {{4, {"100001", 1}}}, "枚举不能超过 100000 个对象，检索总量不能超过 1 GiB"},
      {"1025 MiB total", {{2, {"1025", kMiB}}}, "枚举不能超过 100000 个对象，检索总量不能超过 1 GiB"},
      {"1024 MiB total", {{2, {"1024", kMiB}}}, nullptr},
      {"65 concurrency", {{6, {"65", 1}}}, "后端并发必须在 1 到 64 之间"},
      {"huge ttl", {{5, {"18446744073709551615", 1}}}, nullptr},
  };
  for (const Case& c : cases) {
    auto fields = defaults();
    for (const auto& [i, f] : c.edits) fields[i] = f;
    auto got = parse_limits_form(fields);
    if (!c.error) {
      EXPECT_TRUE(got) << c.what << ": " << got.error();
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.error) << c.what;
    }
  }
  // Turning the defaults into text and back must lose nothing.
  EXPECT_EQ(*parse_limits_form(defaults()), default_limits());
}

TEST(AgentLimits, ErrorTextsByTheirKeyWords) {
  // The Chinese text is chosen by words found in the English message, so rewording a message there
  // can change what the form shows. A message without a known word falls back to the one about
  // positive limits.
  const std::pair<const char*, const char*> cases[] = {
      {"max_read_bytes must be 1..=64 MiB", "单次读取必须在 1 字节到 64 MiB 之间"},
      {"grep_file_bytes must be 1..=64 MiB", "单个检索文件必须在 1 字节到 64 MiB 之间"},
      {"workspace limits must be positive", "限额必须为正数"},
      {"enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes",
       "枚举不能超过 100000 个对象，检索总量不能超过 1 GiB"},
      {"backend_concurrency must be 1..=64", "后端并发必须在 1 到 64 之间"},
      {"something else", "限额必须为正数"},
  };
  for (const auto& [english, chinese] : cases) {
    EXPECT_EQ(limits_error_text(CoreError(english)), chinese) << english;
  }
}

TEST(AgentLimits, UnitSwitchAndFieldLookup) {
  struct Case {
    LimitField from;
    LimitField to;
  };
  // The unit changes only when the value stays a whole number: 1024 KiB becomes 1 MiB, but 256 KiB
  // stays as it is. Text that can be read is also tidied, so "+0512" becomes "512" even though its
  // unit stays. Text that cannot be read is kept and only its unit changes. A field with unit 1
  // has nothing to switch to.
  const Case cases[] = {
      {{"256", kKiB}, {"256", kKiB}},
      {{"1024", kKiB}, {"1", kMiB}},
      {{"16", kMiB}, {"16384", kKiB}},
      {{"+0512", kKiB}, {"512", kKiB}},
      {{" 2048 ", kKiB}, {"2", kMiB}},
      {{"abc", kKiB}, {"abc", kMiB}},
      {{"", kMiB}, {"", kKiB}},
      {{"300", 1}, {"300", 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(switch_unit(c.from), c.to) << c.from.text << " " << c.from.unit;

  WorkspaceForm form;
  form.limits = defaults();
  ASSERT_TRUE(limit_input(form, "limit-grep-total"));
  // The result points into the form itself, so writing through it edits the form. An id that is
  // not a limit gives null.
  EXPECT_EQ(limit_input(form, "limit-grep-total"), &form.limits[2]);
  EXPECT_EQ(*limit_input(form, "limit-concurrency"), (LimitField{"8", 1}));
  EXPECT_FALSE(limit_input(form, "limit-nothing"));
  EXPECT_FALSE(limit_input(form, "workspace-name"));
  EXPECT_EQ(defaults()[2], (LimitField{"16", kMiB}));
  EXPECT_EQ(defaults()[5], (LimitField{"86400", 1}));
}

// Surrounding blanks are no change; a unit is.
TEST(AgentLimits, SignatureIgnoresBlanksNotUnits) {
  WorkspaceForm a;
  a.name = "w";
  a.limits = defaults();
  WorkspaceForm b = a;
  // The same value and name as before, only with blanks around them.
  b.limits[0].text = " 256\u3000";
  b.name = " w ";
  EXPECT_EQ(form_signature(a), form_signature(b));
  b.limits[0].unit = kMiB;
  EXPECT_NE(form_signature(a), form_signature(b));
}

// Endpoint and region have defaults, so connections made with them differ in namespace only by
// their bucket.
profiles::Profile connection(std::string name, std::string bucket, std::string endpoint = "https://s3.example.com",
                             std::string region = "r1", std::string root = "") {
  profiles::Profile p;
  p.name = std::move(name);
  p.bucket = std::move(bucket);
  p.endpoint = std::move(endpoint);
  p.region = std::move(region);
  p.root = std::move(root);
  return p;
}

// The two named twin make that name ambiguous, so a mount cannot be matched to either of them.
const profiles::ProfileList kConnections = {
    connection("甲", "b1"),
    connection("乙", " b1 ", " https://s3.example.com ", "r1 "),  // same namespace as 甲
    connection("丙", "b2"),
    connection("twin", "t"),
    connection("twin", "t2"),
};

// The prefix comes before the bucket here, the other way round than in MountForm, because most
// cases set only a prefix.
MountForm mount(std::string name, std::string conn, std::string prefix = "", std::string bucket = "") {
  return MountForm{std::move(name), std::move(conn), std::move(bucket), std::move(prefix), 0, 0};
}

WorkspaceForm form_of(std::string name, std::vector<MountForm> mounts) {
  WorkspaceForm f;
  f.name = std::move(name);
  // Ids start at 1 and follow the position, replacing the 0 that mount gives.
  for (std::size_t i = 0; i < mounts.size(); ++i) mounts[i].id = i + 1;
  f.mounts = std::move(mounts);
  f.limits = defaults();
  return f;
}

TEST(AgentFormCheck, ListsEveryProblemInOrder) {
  using P = std::vector<std::string>;
  // 1024 characters are refused, while 1023 between two slashes pass although 1025 were typed: the
  // outer slashes are not counted as typed.
  const std::string long_prefix(1024, 'a');
  const std::string max_prefix(1023, 'a');
  struct Case {
    const char* what;
    WorkspaceForm form;
    // Every message in the order expected. The comparison is exact, so a message too many fails a
    // case as well.
    P want;
  };
  // Has two problems at once, no mounts and a zero ttl, to show that the limits are reported last.
  WorkspaceForm bad_limits = form_of("w", {});
  bad_limits.limits[5].text = "0";
  // Prefixes overlap by whole path segments: logs contains logs/2024 but not logs2, and an empty
  // prefix contains everything. Only mounts in the same namespace are compared, found from the
  // trimmed connection values, with a bucket typed in the mount taking the place of the
  // connection's. Mounts whose connection cannot be resolved are left out of the comparison.
  // Connection names are matched exactly, so " 甲" is not found. Equal names that are invalid are
  // each reported as invalid, not as duplicates.
  const Case cases[] = {
      {"fine", form_of("w", {mount("a", "甲")}), {}},
      {"blank name", form_of(" \u3000", {mount("a", "甲")}), {"工作区名称不能为空"}},
      {"duplicate after trim", form_of("  其他 ", {mount("a", "甲")}), {"已有名为「其他」的工作区"}},
      {"no mounts then limits", bad_limits, {"至少需要一个挂载", "限额必须为正数"}},
      {"names",
       form_of("w", {mount("", "甲", "p0"), mount("a/b", "甲", "p1"), mount(".", "甲", "p2"), mount("..", "甲", "p3"),
                     mount("a\\b", "甲", "p4"), mount("a\x01", "甲", "p5"), mount(" ok ", "甲", "p6"),
                     mount("ok", "甲", "p7")}),
       {"挂载名称不能为空", "挂载「a/b」不能包含 /", "挂载名称「.」无效", "挂载名称「..」无效", "挂载名称「a\\b」无效",
        "挂载名称「a\x01」无效", "挂载名称「ok」重复"}},
      {"equal invalid names",
       form_of("w", {mount("x\\y", "甲", "p1"), mount("x\\y", "甲", "p2")}),
       {"挂载名称「x\\y」无效", "挂载名称「x\\y」无效"}},
      {"prefixes",
       form_of("w", {mount("a", "甲", "x//y"), mount("b", "乙", "x/../y"), mount("c", "丙", "x/.tavik-trash/y"),
                     mount("d", "甲", long_prefix), mount("e", "丙", "/" + max_prefix + "/")}),
       {"「a」的前缀无效", "「b」的前缀无效", "「c」的前缀无效", "「d」的前缀无效"}},
      {"blank and slash-only prefixes", form_of("w", {mount("a", "甲", "  "), mount("b", "丙", "///")}), {}},
      {"unnamed mount with a bad prefix", form_of("w", {mount("", "丙", "a//b")}),
       {"挂载名称不能为空", "「」的前缀无效"}},
      {"logs and logs/2024", form_of("w", {mount("a", "甲", "logs"), mount("b", "甲", "/logs/2024/")}),
       {"「a」和「b」在同一命名空间下的前缀互相包含"}},
      {"logs and logs2", form_of("w", {mount("a", "甲", "logs"), mount("b", "甲", "logs2")}), {}},
      {"data over two connections", form_of("w", {mount("a", "甲", "data"), mount("b", "乙", "data/logs")}),
       {"「a」和「b」在同一命名空间下的前缀互相包含"}},
      {"data and database", form_of("w", {mount("a", "甲", "data"), mount("b", "乙", "database")}), {}},
      {"empty prefix overlaps, other bucket does not",
       form_of("w", {mount("a", "丙", "x"), mount("b", "甲", ""), mount("c", "甲", "q"), mount("d", "丙", "y", "other")}),
       {"「b」和「c」在同一命名空间下的前缀互相包含"}},
      {"typed bucket equal to the connection's", form_of("w", {mount("a", "甲"), mount("", "丙", "", " b1 ")}),
       {"挂载名称不能为空", "「a」和「未命名」在同一命名空间下的前缀互相包含"}},
      {"missing and ambiguous connections, no overlap",
       form_of("w", {mount("a", "twin"), mount("", "nobody"), mount("c", " 甲"), mount("d", "twin")}),
       {"挂载「a」的连接不存在或有重名", "挂载名称不能为空", "挂载「未命名」的连接不存在或有重名",
        "挂载「c」的连接不存在或有重名", "挂载「d」的连接不存在或有重名"}},
      // "é" composed and decomposed: one name to the tool server.
      {"NFC duplicates", form_of("w", {mount("caf\u00e9", "甲", "p1"), mount("cafe\u0301", "丙", "p2")}),
       {"挂载名称「caf\u00e9」重复"}},
      {"NFC alone is fine", form_of("w", {mount("cafe\u0301", "甲")}), {}},
  };
  for (const Case& c : cases) {
    // The last argument holds the names of the other workspaces; the trimmed name of the form must
    // not be among them.
    EXPECT_EQ(check_workspace_form(c.form, kConnections, {"其他", "w2"}), c.want) << c.what;
  }
}

TEST(AgentFormCheck, SavesTrimmedNamesInNfc) {
  // Workspace name, mount name, bucket and prefix are trimmed, and the mount name is also
  // composed, so e with a combining accent is saved as é. The connection keeps its blank, because
  // it is looked up by its exact name. The slashes of the prefix stay as typed.
  WorkspaceForm f = form_of(" 名 ", {mount(" cafe\u0301\u3000", " 甲", " /x/ ", " b "), mount("m", "丙")});
  f.mounts[1].mode = 2;
  f.limits[0] = {"1", kMiB};
  auto ws = workspace_to_save(f);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->name, "名");
  ASSERT_EQ(ws->mounts.size(), 2u);
  EXPECT_EQ(ws->mounts[0], (agent_config::MountConfig{"caf\u00e9", " 甲", "b", "/x/", agent_config::MountMode::Read}));
  EXPECT_EQ(ws->mounts[1].mode, agent_config::MountMode::Full);
  EXPECT_EQ(ws->limits.max_read_bytes, kMiB);
  // One unreadable limit stops the save; the caller gets that field's message and no workspace.
  f.limits[3].text = "x";
  EXPECT_EQ(workspace_to_save(f).error(), "「x」不是整数");
  // The form at index 1 is the one being checked, so it is left out and cannot collide with
  // itself.
  EXPECT_EQ(other_form_names({form_of(" a ", {}), form_of("b", {}), form_of("\u3000c", {})}, 1),
            (std::vector<std::string>{"a", "c"}));
}

TEST(AgentMounts, ConnectionsLabelsAndIds) {
  // The result points into the list passed in, so it is valid only as long as that list. An
  // ambiguous, unknown or merely similar name gives null.
  EXPECT_EQ(unique_connection(kConnections, "乙"), &kConnections[1]);
  EXPECT_FALSE(unique_connection(kConnections, "twin"));
  EXPECT_FALSE(unique_connection(kConnections, " 甲"));
  EXPECT_FALSE(unique_connection(kConnections, ""));

  profiles::ProfileList list = kConnections;
  list.push_back(connection(" ", "blank-bucket"));
  // Unlike the lookup above, the label does not need the name to be unique. A connection with a
  // blank name is labelled with its bucket, and a name that is not in the list shows the prompt to
  // choose one.
  EXPECT_EQ(connection_button_label(list, "twin"), "twin");
  EXPECT_EQ(connection_label(list.back()), "blank-bucket");
  EXPECT_EQ(connection_button_label(list, " "), "blank-bucket");
  EXPECT_EQ(connection_button_label(list, ""), "选择连接");
  EXPECT_EQ(connection_button_label(list, "gone"), "选择连接");

  EXPECT_EQ(name_seed(""), 0u);
  // Each byte is added after multiplying the sum so far by 16777619, starting from 0: 'a' gives
  // 97, then 'b' gives 97 * 16777619 + 98.
  EXPECT_EQ(name_seed("ab"), 97u * 16777619u + 98u);
  // Wraps at 64 bits rather than failing.
  EXPECT_EQ(name_seed(std::string(64, '\xff')), name_seed(std::string(64, '\xff')));
  EXPECT_NE(connection_avatar(list[0]).color, 0u);

  // The modes go round, 0 to 1 to 2 and back to 0.
  EXPECT_EQ(next_mode(0), 1);
  EXPECT_EQ(next_mode(1), 2);
  EXPECT_EQ(next_mode(2), 0);

  struct IdCase {
    const char* id;
    std::optional<std::uint64_t> mount;
    const char* field;
  };
  // An id is read as mount, number and field, parted by hyphens. The number may have a plus sign
  // and may go up to 2^64 - 1; one more is refused, not wrapped to another mount's id. Without a
  // number or a field there is no result.
  const IdCase ids[] = {
      {"mount-5-name", 5, "name"},
      {"mount-+5-name", 5, "name"},
      {"mount-18446744073709551615-prefix", 18446744073709551615ull, "prefix"},
      {"mount-18446744073709551616-name", std::nullopt, ""},
      {"mount-5", std::nullopt, ""},
      {"mount-x-name", std::nullopt, ""},
      {"mount--name", std::nullopt, ""},
      {"mount-+-name", std::nullopt, ""},
      {"limit-rm", std::nullopt, ""},
  };
  for (const IdCase& c : ids) {
    auto got = parse_mount_input_id(c.id);
    EXPECT_EQ(got.has_value(), c.mount.has_value()) << c.id;
    if (got && c.mount) {
      EXPECT_EQ(got->mount, *c.mount) << c.id;
      EXPECT_EQ(got->field, c.field) << c.id;
    }
  }
}

}  // namespace
}  // namespace orvo::settings::host
