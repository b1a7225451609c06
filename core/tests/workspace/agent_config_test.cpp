// agent.json: the exact written form, the strict reader's messages with their
// positions, the limit rules and the workspace operations.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "paths/paths.h"
#include "platform/files.h"
#include "workspace/agent_config.h"
#include "workspace/error.h"

namespace orvo::workspace::agent_config {
namespace {

namespace fs = std::filesystem;

// Every test works on the one real path that paths::config_file gives. SetUp deletes the whole
// configuration directory, so config_dir() must point to a place that holds nothing worth keeping,
// and two of these tests must not run at the same time on the same directory.
class AgentConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an error code remove_all does not throw, and a directory that is not there yet is no
    // problem.
    std::error_code ec;
    fs::remove_all(paths::config_dir(), ec);
  }
  fs::path file() const { return paths::config_file("agent.json"); }
  // Puts the raw text in place without going through save(), so that load() also meets content
  // save() would never write. The directory has to be made first, because SetUp removed it.
  Result<Config> read_text(const std::string& text) {
    EXPECT_TRUE(platform::create_private_dirs(file().parent_path()));
    EXPECT_TRUE(platform::replace_file(file(), text));
    return load();
  }
};

// The limits keep their defaults. The bucket is a single space on purpose: the tests below check
// that it is written and kept as it is, yet counts as blank when the storage is identified.
Workspace workspace(std::string name) {
  Workspace w;
  w.name = std::move(name);
  w.mounts.push_back({"docs", "conn", " ", "", MountMode::Write});
  return w;
}

TEST_F(AgentConfig, MissingFileThenExactWrittenForm) {
  // A missing file reads as an empty configuration and not as an error, unlike a file that exists
  // and cannot be read.
  auto empty = load();
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_TRUE(empty->workspaces.empty());
  ASSERT_TRUE(save(Config{}));
  EXPECT_EQ(*platform::read_file(file()), "{\n  \"workspaces\": []\n}");

  Config c;
  // The quotes in the name check that strings are escaped when written.
  c.workspaces.push_back(workspace("w \"1\""));
  ASSERT_TRUE(save(c));
  EXPECT_EQ(*platform::read_file(file()),
            "{\n"
            "  \"workspaces\": [\n"
            "    {\n"
            "      \"name\": \"w \\\"1\\\"\",\n"
            "      \"mounts\": [\n"
            "        {\n"
            "          \"name\": \"docs\",\n"
            "          \"profile\": \"conn\",\n"
            "          \"bucket\": \" \",\n"
            "          \"prefix\": \"\",\n"
            "          \"mode\": \"write\"\n"
            "        }\n"
            "      ],\n"
            "      \"limits\": {\n"
            "        \"max_read_bytes\": 262144,\n"
            "        \"grep_file_bytes\": 262144,\n"
            "        \"grep_total_bytes\": 16777216,\n"
            "        \"grep_files\": 1000,\n"
            "        \"rm_objects\": 1000,\n"
            "        \"max_share_ttl\": 86400,\n"
            "        \"backend_concurrency\": 8\n"
            "      }\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the written text back must give an equal Config, so no field is lost between writer
  // and reader.
  EXPECT_EQ(*load(), c);
  // The comparison is exact: the owner may read and write, and no other permission bit may be set.
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(AgentConfig, ReaderErrors) {
  const std::string ws = R"({"workspaces":[{"name":"w","mounts":[)";
  // `ws` has 37 characters and `mount` 46, so a mode value starts at column 84. That is where the
  // number 1 is reported, while "Read" with its quotes ends at column 89. Changing either string
  // shifts the columns expected in the cases built from them.
  const std::string mount = R"({"name":"m","profile":"p","bucket":"b","mode":)";
  struct Case {
    std::string text;
    std::string error;  // after "parsing <path>: "
  } cases[] = {
      {"{}", "missing field `workspaces` at line 1 column 2"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {R"({"workspaces":[],"x":1})", "unknown field `x`, expected `workspaces` at line 1 column 20"},
      {R"({"workspaces":[],"workspaces":[]})", "duplicate field `workspaces` at line 1 column 29"},
      {R"({"workspaces":null})", "invalid type: null, expected a sequence at line 1 column 18"},
      {R"({"workspaces":[{"name":"w"}]})", "missing field `mounts` at line 1 column 27"},
      {R"({"workspaces":[{"mounts":[]}]})", "missing field `name` at line 1 column 28"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limit":{}}]})",
       "unknown field `limit`, expected one of `name`, `mounts`, `limits` at line 1 column 46"},
      {ws + R"({"name":"m","profile":"p","mode":"read"}]}]})", "missing field `bucket` at line 1 column 77"},
      {ws + mount + "\"Read\"}]}]}", "unknown variant `Read`, expected one of `read`, `write`, `full` at line 1 column 89"},
      {ws + mount + "1}]}]}", "expected value at line 1 column 84"},
      {ws + mount + "null}]}]}", "expected value at line 1 column 87"},
      {ws + mount + "\"read\",\"extra\":1}]}]}",
       "unknown field `extra`, expected one of `name`, `profile`, `bucket`, `prefix`, `mode` at line 1 column 97"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"grep_files":8.0}}]})",
       "invalid type: floating point `8.0`, expected usize at line 1 column 65"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"max_read_bytes":"8"}}]})",
       "invalid type: string \"8\", expected u64 at line 1 column 69"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"max_share_ttl":-1}}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 67"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"rm_objects":18446744073709551616}}]})",
       "invalid type: floating point `18446744073709551616`, expected usize at line 1 column 82"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"rm_objects":1e3}}]})",
       "invalid type: floating point `1e3`, expected usize at line 1 column 65"},
      {R"({"workspaces":[{"name":"w","mounts":[],"limits":{"rm_objects":true}}]})",
       "invalid type: boolean `true`, expected usize at line 1 column 66"},
      {"{\"workspaces\":[{\"name\":\"\xc3\x28\",\"mounts\":[]}]}", "invalid unicode code point at line 1 column 26"},
      {"{\"workspaces\":[]}\n}", "trailing characters at line 2 column 1"},
      {"{\"workspaces\":[]", "EOF while parsing an object at line 1 column 16"},
  };
  for (const auto& c : cases) {
    // Each case replaces the file of the one before, so the cases do not affect each other
    // although SetUp runs only once.
    auto r = read_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().full(), "parsing " + file().string() + ": " + c.error) << c.text;
  }
}

// Accepted are a leading byte order mark, white space between tokens, a trailing line break and
// fields in any order. A prefix that is left out becomes empty, and limits that are left out keep
// their defaults beside the ones given.
TEST_F(AgentConfig, DefaultsAndAcceptedForms) {
  auto r = read_text(
      "\xEF\xBB\xBF { \"workspaces\" : [ {\"mounts\":[{\"mode\":\"full\",\"bucket\":\"\",\"profile\":\"p\","
      "\"name\":\"m\"}],\"name\":\" w \",\"limits\":{\"grep_files\":0,\"rm_objects\":18446744073709551615}} ] } \r\n");
  ASSERT_TRUE(r) << r.error().full();
  const Workspace& w = r->workspaces.at(0);
  // The reader does not trim names.
  EXPECT_EQ(w.name, " w ");
  EXPECT_EQ(w.mounts.at(0).prefix, "");
  EXPECT_EQ(w.mounts.at(0).mode, MountMode::Full);
  EXPECT_EQ(w.limits.grep_files, 0u);  // reading applies no bounds
  // The largest 64-bit value is still read as an integer. One more, in ReaderErrors, turns into a
  // floating point number and is refused.
  EXPECT_EQ(w.limits.rm_objects, 18446744073709551615ull);
  EXPECT_EQ(w.limits.max_read_bytes, 262144u);
  EXPECT_EQ(w.limits.backend_concurrency, 8u);
  // The bounds are a separate step: the grep_files of 0 that was read without complaint is enough
  // to be refused here.
  EXPECT_EQ(validate_limits(w.limits).error().text(), "workspace limits must be positive");
}

// Each case changes one limit from its default, so only the rule for that limit can fail. The
// values sit on both sides of a bound: 64 MiB is 67108864 and passes, 67108865 does not, and
// 1073741825 is one byte over 1 GiB.
TEST_F(AgentConfig, LimitRules) {
  struct Case {
    // Lambdas without captures convert to a plain function pointer, so a setter can stand in the
    // table.
    void (*set)(Limits&);
    const char* error;  // null: valid
  } cases[] = {
      {[](Limits& l) { l.max_read_bytes = 67108864; }, nullptr},
      {[](Limits& l) { l.max_read_bytes = 67108865; }, "max_read_bytes must be 1..=64 MiB"},
      {[](Limits& l) { l.max_read_bytes = 0; }, "max_read_bytes must be 1..=64 MiB"},
      {[](Limits& l) { l.grep_file_bytes = 0; }, "grep_file_bytes must be 1..=64 MiB"},
      {[](Limits& l) { l.max_share_ttl = 0; }, "workspace limits must be positive"},
      {[](Limits& l) { l.max_share_ttl = 1; }, nullptr},
      {[](Limits& l) { l.grep_files = 100000; }, nullptr},
      {[](Limits& l) { l.grep_files = 100001; }, "enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes"},
      {[](Limits& l) { l.grep_total_bytes = 1073741825; }, "enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes"},
      {[](Limits& l) { l.backend_concurrency = 0; }, "backend_concurrency must be 1..=64"},
      {[](Limits& l) { l.backend_concurrency = 64; }, nullptr},
      {[](Limits& l) { l.backend_concurrency = 65; }, "backend_concurrency must be 1..=64"},
  };
  for (const auto& c : cases) {
    Limits l;
    c.set(l);
    auto r = validate_limits(l);
    if (c.error == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().full(), c.error);
    }
  }
  // One bad workspace spoils the save and leaves the file as it was.
  ASSERT_TRUE(save(Config{}));
  // The bad workspace comes second, so a save that wrote each workspace as soon as it was checked
  // would already have changed the file.
  Config c;
  c.workspaces.push_back(workspace("good"));
  c.workspaces.push_back(workspace("bad"));
  c.workspaces[1].limits.backend_concurrency = 0;
  EXPECT_EQ(save(c).error().full(), "backend_concurrency must be 1..=64");
  EXPECT_EQ(*platform::read_file(file()), "{\n  \"workspaces\": []\n}");
}

// An upsert removes every workspace of the same name and appends the new one. From a, dup, b, dup
// the list becomes a, b, dup, which also resolves the ambiguity that made the first search fail.
TEST_F(AgentConfig, UpsertAndFind) {
  Config c;
  c.workspaces = {workspace("a"), workspace("dup"), workspace("b"), workspace("dup")};
  EXPECT_EQ(find_workspace(c, "dup").error().full(),
            "unknown or ambiguous workspace dup; configure agent.json or run orvo-agent workspaces");
  // Names are compared with their case.
  EXPECT_FALSE(find_workspace(c, "A"));
  EXPECT_EQ((*find_workspace(c, "a"))->name, "a");
  Workspace d = workspace("dup");
  d.mounts.clear();
  ASSERT_TRUE(upsert_workspace(c, d));
  ASSERT_EQ(c.workspaces.size(), 3u);
  EXPECT_EQ(c.workspaces[2], d);
  ASSERT_TRUE(upsert_workspace(c, workspace("a")));  // moves to the end
  // After "a" has moved, the order is b, dup, a.
  EXPECT_EQ(c.workspaces[0].name, "b");
  // U+3000 is the ideographic space: white space beyond ASCII also counts as blank.
  EXPECT_EQ(upsert_workspace(c, workspace(" \u3000")).error().full(), "workspace name is empty");
  Workspace bad = workspace("x");
  bad.limits.rm_objects = 0;
  EXPECT_EQ(upsert_workspace(c, bad).error().full(), "workspace limits must be positive");
  // Only a name that is blank throughout is refused. Spaces around a name are stored, and a search
  // has to give them too.
  ASSERT_TRUE(upsert_workspace(c, workspace(" spaced ")));
  EXPECT_FALSE(find_workspace(c, "spaced"));
  EXPECT_TRUE(find_workspace(c, " spaced "));
}

TEST_F(AgentConfig, BuildWorkspaceMounts) {
  profiles::Profile p;
  p.name = "conn";
  p.bucket = "pb";
  // This differs from "conn" in case alone. It must not make the name ambiguous, so profile names
  // are matched with their case.
  profiles::Profile other = p;
  other.name = "Conn";
  Workspace w = workspace("w");
  auto fs = build_workspace_mounts(w, {p, other}, {});
  ASSERT_TRUE(fs) << fs.error().full();
  ASSERT_EQ(fs->mounts.size(), 1u);
  EXPECT_EQ(fs->mounts[0].profile, p);
  // The mount keeps the blank bucket as configured. The identity below names "pb", so a blank
  // bucket stands for the profile's own.
  EXPECT_EQ(fs->mounts[0].bucket, " ");
  EXPECT_EQ(workspace::storage_identity(fs->mounts[0]), "\n\npb\n");

  EXPECT_EQ(build_workspace_mounts(w, {}, {}).error().full(), "workspace w: unknown or ambiguous profile conn");
  // Two equal profiles are as ambiguous as two different ones: the name has to match exactly once.
  EXPECT_EQ(build_workspace_mounts(w, {p, p}, {}).error().full(), "workspace w: unknown or ambiguous profile conn");
  w.limits.max_read_bytes = 0;  // the limits are checked before any profile
  EXPECT_EQ(build_workspace_mounts(w, {}, {}).error().full(), "max_read_bytes must be 1..=64 MiB");
  Workspace twice = workspace("t");
  twice.mounts.push_back(twice.mounts[0]);
  EXPECT_EQ(build_workspace_mounts(twice, {p}, {}).error().full(), "duplicate mount");
  Workspace trash = workspace("t");
  // A mount may not lie inside a trash folder. The refusal is a VfsError, so its kind is checked
  // instead of its wording.
  trash.mounts[0].prefix = "x/.tavik-trash";
  auto e = build_workspace_mounts(trash, {p}, {});
  ASSERT_FALSE(e);
  EXPECT_EQ(workspace::as_vfs_error(e.error())->kind, workspace::VfsError::Kind::InvalidPath);
}

// While a session runs, a mount whose profile is gone (or no longer the
// only one of its name) leaves the table with its reason; the others stay.
TEST_F(AgentConfig, AvailableMountsLeaveOutTheConnectionsThatAreGone) {
  profiles::Profile p;
  p.name = "conn";
  p.bucket = "pb";
  Workspace w = workspace("w");
  w.mounts.push_back({"gone", "deleted", "", "g", MountMode::Full});
  w.mounts.push_back({"twice", "dup", "", "t", MountMode::Read});
  profiles::Profile dup = p;
  dup.name = "dup";
  // The result has one entry for each mount, in the order of the mounts. An entry is empty when no
  // profile has the name or, as with "dup", when more than one has.
  const auto resolved = mount_profiles(w, {p, dup, dup});
  ASSERT_EQ(resolved.size(), 3u);
  EXPECT_EQ(resolved[0], p);
  EXPECT_FALSE(resolved[1]);
  EXPECT_FALSE(resolved[2]);
  auto available = build_available_mounts(w, resolved, {});
  ASSERT_TRUE(available) << available.error().full();
  ASSERT_EQ(available->fs.mounts.size(), 1u);
  EXPECT_EQ(available->fs.mounts[0].name, "docs");
  // The reasons are kept by mount name and not by profile name: "gone" is the mount, "deleted" the
  // profile it asks for.
  EXPECT_EQ(available->unavailable.at("gone"),
            "mount gone: unknown or ambiguous profile deleted; its connection was deleted or renamed, or two "
            "connections share that name");
  EXPECT_TRUE(available->unavailable.contains("twice"));

  // A name given twice is refused whether or not its connections are there.
  Workspace named_twice = workspace("t");
  // The second "docs" has no connection and would be left out of the table. The names therefore
  // have to be compared before unavailable mounts are dropped, or the duplicate would go
  // unnoticed.
  named_twice.mounts.push_back({"docs", "deleted", "", "", MountMode::Read});
  EXPECT_EQ(build_available_mounts(named_twice, mount_profiles(named_twice, {p}), {}).error().full(), "duplicate mount");
  // The name is still given twice, yet the message is about the limits, so these are checked
  // first. That is also why the empty profile list, which does not match the two mounts, plays no
  // part here.
  named_twice.limits.backend_concurrency = 0;
  EXPECT_EQ(build_available_mounts(named_twice, {}, {}).error().full(), "backend_concurrency must be 1..=64");
}

// modify() has to load, change and save as one step. If two threads started from the same version,
// the later save would drop the earlier one's workspace and the total would fall below 40.
TEST_F(AgentConfig, ConcurrentEditsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int k = 0; k < 5; ++k) {
        // k stays below 10, so t * 10 + k gives 40 different names: 0 to 4, 10 to 14 and so on up
        // to 74. A repeated name would replace a workspace and lower the count without any edit
        // being lost.
        auto r = modify([&](Config& c) { return upsert_workspace(c, workspace(std::to_string(t * 10 + k))); });
        // In a thread this ASSERT leaves only the thread's own function. The other threads go on
        // and the test still reaches the joins.
        ASSERT_TRUE(r) << r.error().full();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(load()->workspaces.size(), 40u);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths::config_dir())) ++files;
  // Only agent.json may remain: the edits must leave no temporary or lock file in the
  // configuration directory.
  EXPECT_EQ(files, 1);
}

TEST_F(AgentConfig, UnreadableFileIsAnErrorNotEmpty) {
  // The whole file path is created as directories, so agent.json itself is a folder and reading it
  // fails. Were that taken for an empty configuration, a following modify() would start from
  // nothing and could write over workspaces that merely could not be read.
  ASSERT_TRUE(platform::create_private_dirs(file()));  // a folder where the file belongs
  auto r = load();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "reading " + file().string() + ": Is a directory (os error 21)");
}

}  // namespace
}  // namespace orvo::workspace::agent_config
