// The settings window's pure rules: which sections a search lists, the
// titles and placeholders, the limit fields and the form signature, the
// input placeholders, and where the tool server is looked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "settings/records.h"
#include "settings/sections.h"
#include "settings/view.h"
#include "support/test_env.h"

namespace orvo::settings {
namespace {

// A placeholder entry comes out as a fixed marker, not its title, so an expected list can tell
// "nothing to show" from a real section. The order of the pages is kept and compared.
std::vector<std::string> titles(const std::vector<PageEntry>& pages) {
  std::vector<std::string> out;
  for (const auto& p : pages) out.push_back(p.placeholder ? "<placeholder>" : std::string(p.title));
  return out;
}

// The four sections of the agent group in the order in which they must be listed. A search that
// hits the whole group, such as "agent", has to return exactly this sequence.
const std::vector<std::string> kAgentPages = {"工作区", "限额", "接入", "活动"};

TEST(SettingsSearch, ListsTheSectionsEveryTermOccursIn) {
  struct Case {
    const char* typed;
    std::vector<std::string> listed;
  };
  // Terms are joined by "and": "缓存" alone lists two sections, while "S3 缓存" keeps only the one
  // that has both. Case does not count, and an ideographic space (U+3000) separates terms as a
  // plain one does. Pattern characters and bytes that are not UTF-8 are ordinary text that matches
  // nothing.
  const Case cases[] = {
      {"MCP", {"接入"}},
      {"Claude Codex", {"接入"}},
      {"  claude\u3000 codex ", {"接入"}},
      {"agent", kAgentPages},
      {"AGENT", kAgentPages},
      {"工作区", kAgentPages},
      {"缓存", {"共享缩略图", "关于"}},
      {"删除", {"工作区", "限额"}},
      {"S3 缓存", {"共享缩略图"}},
      {"s3", {"共享缩略图"}},
      {"通用", {"共享缩略图", "关于"}},
      {"nothing-here", {"<placeholder>"}},
      {"%_*?[]\\\"'", {"<placeholder>"}},
      {"\xff\xfe", {"<placeholder>"}},
      // White space alone is no search: the selected section alone.
      {" \t\u3000", {"工作区"}},
      {"", {"工作区"}},
  };
  for (const Case& c : cases) {
    // The typed text goes through search_key first, so trimming and case folding are tested
    // together with the matching. Text of blanks alone must give an empty key, otherwise the last
    // two cases would list something other than the selected section.
    const std::string key = search_key(c.typed);
    const SectionQuery q{key, false, "工作区"};
    EXPECT_EQ(titles(build_pages(q)), c.listed) << c.typed;
  }
}

TEST(SettingsSearch, SelectionTitlesAndPlaceholders) {
  // Without a search the selected section alone; none selected lists its group.
  EXPECT_EQ(titles(build_pages({"", true, "共享缩略图"})), std::vector<std::string>{"共享缩略图"});
  // The flag picks the group: true lists the two general sections when none is selected. A
  // selected title that no section has gives the placeholder, not the whole group.
  EXPECT_EQ(titles(build_pages({"", true, std::nullopt})), (std::vector<std::string>{"共享缩略图", "关于"}));
  EXPECT_EQ(titles(build_pages({"", false, "未知"})), std::vector<std::string>{"<placeholder>"});

  // A search key outranks the selection in the title. Without one the title is the section's
  // display title, which can differ from its key: "共享缩略图" is shown as "缩略图".
  EXPECT_EQ(content_title({"x", false, "工作区"}), "搜索");
  EXPECT_EQ(content_title({"", true, "共享缩略图"}), "缩略图");
  EXPECT_EQ(content_title({"", false, "限额"}), "限额");
  EXPECT_EQ(content_title({"", false, std::nullopt}), "设置");

  // Loading is checked before the search key, so both calls give the reading text. Only when
  // nothing is loading does the key choose between "no match" and "nothing here yet".
  EXPECT_EQ(placeholder_text(true, "x"), "正在读取工作区…");
  EXPECT_EQ(placeholder_text(true, ""), "正在读取工作区…");
  EXPECT_EQ(placeholder_text(false, "x"), "没有匹配的设置");
  EXPECT_EQ(placeholder_text(false, ""), "这里还没有设置");

  EXPECT_EQ(section_glyph("工作区"), "externaldrive");
  EXPECT_EQ(section_glyph("共享缩略图"), "photo");
  // Lookups by an unknown title fall back to a neutral glyph and to no keywords, so a caller needs
  // no check of its own.
  EXPECT_EQ(section_glyph("未知"), "circle");
  EXPECT_EQ(section_keywords("未知"), "");
  EXPECT_EQ(display_title("共享缩略图"), "缩略图");
  EXPECT_EQ(display_title("关于"), "关于");
}

TEST(SettingsRecords, LimitFieldsAndSignature) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
    std::uint64_t unit;
  };
  // The largest unit that divides the bytes without a remainder wins. 1572864 is one and a half
  // MiB, so it becomes 1536 of 1024; 1000 is no multiple of 1024 and stays in bytes. Zero would
  // divide by every unit, yet must take unit 1.
  for (const Case& c : {Case{1048576, "1", 1048576}, Case{2097152, "2", 1048576}, Case{1572864, "1536", 1024},
                        Case{262144, "256", 1024}, Case{1000, "1000", 1}, Case{1024, "1", 1024}, Case{0, "0", 1}}) {
    EXPECT_EQ(host::bytes_to_field(c.bytes), (LimitField{c.text, c.unit})) << c.bytes;
  }
  // The order of the array is a contract: the signature below names the same seven entries by
  // position as read, file, total, files, rm, ttl and conc. Moving one would put a value under
  // another limit's name.
  const auto defaults = host::limits_to_fields(agent_config::Limits{});
  const std::array<LimitField, kLimitCount> expected = {
      LimitField{"256", 1024}, {"256", 1024}, {"16", 1048576}, {"1000", 1}, {"1000", 1}, {"86400", 1}, {"8", 1}};
  EXPECT_EQ(defaults, expected);

  WorkspaceForm form;
  form.name = "ws";
  // The fifth value is the mount's id and the last its mode. The expected signature holds the mode
  // as a word but not the id, so renumbering mounts does not make a form look edited.
  form.mounts.push_back({"m", "conn", "bkt", "p/", 1, 0});
  form.limits = defaults;
  const std::string saved = host::form_signature(form);
  EXPECT_EQ(saved,
            "ws#[\"m|conn|bkt|p/|只读\"]#read:256*1024,file:256*1024,total:16*1048576,files:1000*1,rm:1000*1,"
            "ttl:86400*1,conc:8*1");

  // Blanks around the workspace name, the bucket and a limit's text are trimmed before signing, so
  // stray spaces do not count as a change. The connection is not trimmed, as the " conn" case
  // below shows.
  WorkspaceForm blanks = form;
  blanks.name = "\u3000ws ";
  blanks.mounts[0].bucket = " bkt";
  blanks.limits[0].text = " 256 ";
  EXPECT_EQ(host::form_signature(blanks), saved);

  // Text and unit, not the value: 1 MiB written as 1024 KiB is a change.
  WorkspaceForm unit = form;
  // Both come to 1048576 bytes, once as 1 × 1048576 and once as 1024 × 1024. The signature is
  // built from what the fields show, so the two must differ.
  unit.limits[0] = {"1", 1048576};
  WorkspaceForm same_value = form;
  same_value.limits[0] = {"1024", 1024};
  EXPECT_NE(host::form_signature(unit), host::form_signature(same_value));
  // The unary plus turns each lambda into a plain function pointer. Without it the three closures
  // have different types and the braced list would not compile.
  for (auto change : {+[](WorkspaceForm& f) { f.mounts[0].mode = 1; }, +[](WorkspaceForm& f) { f.mounts[0].connection = "x"; },
                      +[](WorkspaceForm& f) { f.mounts[0].connection = " conn"; }}) {
    // A fresh copy for each change, so that one edit cannot hide behind the one before it.
    WorkspaceForm changed = form;
    change(changed);
    EXPECT_NE(host::form_signature(changed), saved);
  }
  // A quote inside a mount field cannot make two mount lists read alike.
  WorkspaceForm one = form, two = form;
  one.mounts = {{"a\", \"b", "", "", "", 1, 0}};
  two.mounts = {{"a", "", "", "", 1, 0}, {"b", "", "", "", 2, 0}};
  EXPECT_NE(host::form_signature(one), host::form_signature(two));
}

TEST(SettingsInputs, PlaceholderRule) {
  struct Case {
    const char* id;
    std::optional<std::string_view> placeholder;
  };
  // A mount id needs exactly a middle part and a known field. The middle part need not be a
  // number, so "mount-x-name" has a placeholder, while an extra part as in "mount-3-name-x" has
  // none. The mode has none either.
  const Case cases[] = {
      {"workspace-name", "名称"},     {"limit-max-read", "256"},   {"limit-grep-file", "256"},
      {"limit-grep-total", "16"},      {"limit-grep-files", "1000"}, {"limit-rm", "1000"},
      {"limit-ttl", "86400"},          {"limit-concurrency", "8"},  {"mount-1-name", "名称"},
      {"mount-12-bucket", "存储桶"},   {"mount-3-prefix", "前缀"},  {"mount-3-mode", std::nullopt},
      {"mount-3", std::nullopt},       {"mount-", std::nullopt},    {"mount-x-name", "名称"},
      {"mount-3-name-x", std::nullopt}, {"limit-other", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(placeholder_for(c.id), c.placeholder) << c.id;
}

TEST(SettingsAgentLookup, BesideTheProgram) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    // A plain function pointer is enough because the makers capture nothing; all they need is the
    // path where the tool is expected.
    void (*make)(const fs::path& agent);
    bool found;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, false},
      {"folder", [](const fs::path& a) { fs::create_directory(a); }, false},
      {"file", [](const fs::path& a) { std::ofstream(a) << "x"; }, true},
      {"link to a file",
       [](const fs::path& a) {
         std::ofstream(a.parent_path() / "real-agent") << "x";
         fs::create_symlink(a.parent_path() / "real-agent", a);
       },
       true},
      {"dangling link", [](const fs::path& a) { fs::create_symlink(a.parent_path() / "gone", a); }, false},
  };
  for (const Case& c : cases) {
    // A new folder for each case, since a file or link left by the one before would change what is
    // found.
    const fs::path dir = orvo::test::fresh_dir("bin");
    c.make(dir / "orvo-agent");
    // The program file "orvo" itself is not created: only its folder matters to the lookup. Links
    // are followed, so a link to a file is found and a dangling one is not.
    const AgentProgram got = locate_agent(Result<fs::path>(dir / "orvo"));
    EXPECT_EQ(got.found, c.found) << c.name;
    // When nothing is found the result is the bare name without a folder, not an empty string or
    // the path that was tried.
    EXPECT_EQ(got.exe, c.found ? (dir / "orvo-agent").string() : "orvo-agent") << c.name;
  }
  // If the program's own path cannot be read, the error is swallowed and the bare name is used. A
  // relative path without a folder part finds nothing either.
  EXPECT_EQ(locate_agent(Result<fs::path>(fail("no link"))).exe, "orvo-agent");
  EXPECT_FALSE(locate_agent(Result<fs::path>(fs::path("orvo"))).found);
}

}  // namespace
}  // namespace orvo::settings
