// The favourites and agent-workspace jobs on the core runtime, against real
// files in a fresh configuration folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "jobs/agent_workspace_jobs.h"
#include "jobs/favorite_jobs.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "runtime/run_on_core.h"
#include "support/test_env.h"

namespace orvo::jobs {
namespace {

namespace fs = std::filesystem;
using favorites::Favorite;
using favorites::FavoriteList;
using agent_config::Config;
using agent_config::Workspace;

// Runs every job to its end before the test looks at the outcome, except where two saves must
// overlap. The fixture gives each test its own configuration folder, and read and write reach it
// through paths::config_file. Tests seed a file, run a job, then compare both the job's answer and
// the stored text. Later steps within a test build on what earlier ones stored, so their order
// matters.
template <class F>
auto run(F make) {
  return runtime::run_on_core(std::move(make)).wait();
}

// Any failed read yields the marker text, so a comparison fails with a readable message instead of
// dereferencing an empty result.
std::string read(std::string_view name) {
  auto bytes = platform::read_file(paths::config_file(name));
  return bytes ? *bytes : std::string("<missing>");
}

// A failed ASSERT here records the failure but returns only from this helper; the calling test
// goes on.
void write(std::string_view name, const std::string& bytes) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file(name)));
  ASSERT_TRUE(platform::replace_file(paths::config_file(name), bytes));
}

class ConfigJobs : public ::testing::Test {
 protected:
  // The final 1 overwrites the value the previous test left in the environment.
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1); }
};

// Keeps only the paths, in list order, so the move checks below show both what was renamed and
// that nothing changed place.
std::vector<std::string> paths_of(const FavoriteList& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

TEST_F(ConfigJobs, FavouritesToggleMoveAndLoad) {
  EXPECT_TRUE(run([] { return load_favorites(); })->empty());
  // The entries differ by one trait each: "ab" shares only a letter with the folder "a/", "m"
  // holds the same path in another namespace, and "a" is a file without a slash.
  const std::string start = favorites::to_json({{"n", "a/", true}, {"n", "a/x.txt", false}, {"n", "ab", false},
                                                {"m", "a/", true}, {"n", "a", false}});
  write("favorites.json", start);
  const Favorite f{"n", "new.txt", false};
  // The first toggle adds the absent entry, 5 to 6; the second finds it and removes it, back to 5.
  // The file must then equal the start text exactly, so the other entries kept their order.
  ASSERT_EQ(run([f] { return toggle_favorite(f); })->size(), 6u);
  ASSERT_EQ(run([f] { return toggle_favorite(f); })->size(), 5u);
  EXPECT_EQ(read("favorites.json"), start);

  auto moved = run([] { return move_favorites("n", "a/", "b/"); });
  ASSERT_TRUE(moved) << moved.error().full();
  // Only the two "n" entries under "a/" move. The fourth path is still "a/" because it belongs to
  // "m".
  EXPECT_EQ(paths_of(*moved), (std::vector<std::string>{"b/", "b/x.txt", "ab", "a/", "a"}));
  // Without a trailing slash the path is matched whole: "a" becomes "c", while "ab" stays although
  // it begins with "a".
  moved = run([] { return move_favorites("n", "a", "c"); });
  EXPECT_EQ(paths_of(*moved), (std::vector<std::string>{"b/", "b/x.txt", "ab", "a/", "c"}));
  EXPECT_EQ(*run([] { return load_favorites(); }), *moved);
}

// The sidebar's button only removes; a favourite gone already leaves the
// file as it is, byte for byte.
TEST_F(ConfigJobs, SidebarRemovalNeverAddsBack) {
  // Written by hand and not through to_json, so a rewrite that lays the text out differently would
  // show in the comparison below.
  const std::string hand = R"([{"namespace":"n","path":"a/","is_dir":true}])";
  write("favorites.json", hand);
  const Favorite absent{"n", "gone", false};
  auto list = run([absent] { return toggle_favorite_in_sidebar(absent); });
  ASSERT_TRUE(list) << list.error().full();
  EXPECT_EQ(*list, (FavoriteList{{"n", "a/", true}}));
  EXPECT_EQ(read("favorites.json"), hand);
  EXPECT_TRUE(run([] { return toggle_favorite_in_sidebar({"n", "a/", true}); })->empty());
  // Removing the last entry leaves an empty list in the file; the file itself stays.
  EXPECT_EQ(read("favorites.json"), "[]");

  // A folder in place of the file: every job fails with the read's error.
  fs::remove(paths::config_file("favorites.json"));
  // A missing file would load as an empty list, as the first test shows, so a read error needs
  // something that exists but cannot be read as a file.
  fs::create_directory(paths::config_file("favorites.json"));
  auto failed = run([] { return load_favorites(); });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().full().starts_with("reading favorites")) << failed.error().full();
  EXPECT_FALSE(run([] { return toggle_favorite_in_sidebar({"n", "a/", true}); }));
}

// The mount name serves as a mark: saves under the same workspace name pass different mounts,
// which tells the new copy from the old.
Workspace workspace(std::string name, std::string mount = "m") {
  Workspace w;
  w.name = std::move(name);
  w.mounts.push_back({std::move(mount), "profile", "", "p/", agent_config::MountMode::Write});
  return w;
}

// Gives "A:m2" for workspace A whose first mount is m2. Every workspace needs at least one mount,
// since front() on an empty list is undefined.
std::vector<std::string> names(const Config& c) {
  std::vector<std::string> out;
  for (const auto& w : c.workspaces) out.push_back(w.name + ":" + w.mounts.front().name);
  return out;
}

TEST_F(ConfigJobs, SavingAndDeletingAgentWorkspaces) {
  write("agent.json", agent_config::to_json({{workspace("A"), workspace("B"), workspace("C")}}));
  // Unchanged name: one copy, now last.
  auto saved = run([] { return save_agent_workspace(workspace("A", "m2"), "A"); });
  ASSERT_TRUE(saved) << saved.error().full();
  EXPECT_EQ(names(*saved), (std::vector<std::string>{"B:m", "C:m", "A:m2"}));
  // Renaming A to B replaces the other B.
  saved = run([] { return save_agent_workspace(workspace("B", "m3"), "A"); });
  // From B, C, A the save drops A as the previous name and B as the new one, then appends: C, B.
  EXPECT_EQ(names(*saved), (std::vector<std::string>{"C:m", "B:m3"}));
  // A new one.
  saved = run([] { return save_agent_workspace(workspace("D"), std::nullopt); });
  EXPECT_EQ(names(*saved), (std::vector<std::string>{"C:m", "B:m3", "D:m"}));
  EXPECT_EQ(*agent_config::load(), *saved);

  // Taken after the last accepted save, so each refused save below can be compared with it byte
  // for byte.
  const std::string before = read("agent.json");
  // Each row spoils one field of an otherwise valid workspace. A plain function pointer is enough
  // because the lambdas capture nothing.
  struct Bad {
    void (*spoil)(Workspace&);
    const char* text;
  };
  // Upper limits are tried one step past the end: 64 * 1024 * 1024 + 1 is 67108865, one byte over
  // 64 MiB, and 1073741825 is one over 1 GiB. A name of spaces counts as empty.
  const Bad bad[] = {
      {[](Workspace& w) { w.name = "   "; }, "workspace name is empty"},
      {[](Workspace& w) { w.limits.max_read_bytes = 0; }, "max_read_bytes must be 1..=64 MiB"},
      {[](Workspace& w) { w.limits.max_read_bytes = 64 * 1024 * 1024 + 1; }, "max_read_bytes must be 1..=64 MiB"},
      {[](Workspace& w) { w.limits.grep_file_bytes = 0; }, "grep_file_bytes must be 1..=64 MiB"},
      {[](Workspace& w) { w.limits.grep_total_bytes = 0; }, "workspace limits must be positive"},
      {[](Workspace& w) { w.limits.grep_files = 0; }, "workspace limits must be positive"},
      {[](Workspace& w) { w.limits.rm_objects = 0; }, "workspace limits must be positive"},
      {[](Workspace& w) { w.limits.max_share_ttl = 0; }, "workspace limits must be positive"},
      {[](Workspace& w) { w.limits.grep_files = 100001; },
       "enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes"},
      {[](Workspace& w) { w.limits.rm_objects = 100001; },
       "enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes"},
      {[](Workspace& w) { w.limits.grep_total_bytes = 1073741825; },
       "enumeration limits must not exceed 100000 objects or 1 GiB of grep bytes"},
      {[](Workspace& w) { w.limits.backend_concurrency = 0; }, "backend_concurrency must be 1..=64"},
      {[](Workspace& w) { w.limits.backend_concurrency = 65; }, "backend_concurrency must be 1..=64"},
  };
  for (const auto& b : bad) {
    // C is stored already and is not last, so a save wrongly accepted would move it to the end and
    // change the file.
    Workspace w = workspace("C");
    b.spoil(w);
    auto r = run([w] { return save_agent_workspace(w, "C"); });
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().full(), b.text);
    EXPECT_EQ(read("agent.json"), before) << b.text;
  }

  // Deleting an unknown name writes the same file and answers it.
  auto same = run([] { return delete_agent_workspace("nope"); });
  ASSERT_TRUE(same) << same.error().full();
  EXPECT_EQ(read("agent.json"), before);
  auto left = run([] { return delete_agent_workspace("B"); });
  EXPECT_EQ(names(*left), (std::vector<std::string>{"C:m", "D:m"}));
}

TEST_F(ConfigJobs, FindingAndLoadingHandProfilesThrough) {
  // The file may hold the same name twice; the lookup is what refuses it, not the loading.
  write("agent.json", agent_config::to_json({{workspace("A"), workspace("twice"), workspace("twice", "m2")}}));
  profiles::ProfileList given(2);
  given[0].name = "first";
  given[1].name = "second";
  auto found = run([given] { return find_agent_workspace("A", given); });
  ASSERT_TRUE(found) << found.error().full();
  EXPECT_EQ(found->workspace, workspace("A"));
  ASSERT_EQ(found->profiles.size(), 2u);
  EXPECT_EQ(found->profiles[1].name, "second");
  // Two matches are refused just like none, with one shared message, so the lookup never picks one
  // of them silently.
  for (const char* name : {"twice", "missing"}) {
    auto r = run([given, name] { return find_agent_workspace(name, given); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), std::string("unknown or ambiguous workspace ") + name +
                                    "; configure agent.json or run orvo-agent workspaces");
  }
  auto settings = run([] { return load_settings(); });
  ASSERT_TRUE(settings) << settings.error().full();
  // All three workspaces load, duplicates included. The profiles are empty because this test
  // stored none.
  EXPECT_EQ(settings->config.workspaces.size(), 3u);
  EXPECT_TRUE(settings->profiles.empty());
  write("agent.json", "{ not json");
  EXPECT_FALSE(run([] { return load_settings(); }));
}

// Two saves started together both land: each reads, changes and writes
// under the save lock.
TEST_F(ConfigJobs, SavesStartedTogetherBothLand) {
  // The clash depends on timing, so it is tried repeatedly, each round from an empty list.
  for (int round = 0; round < 20; ++round) {
    write("agent.json", "{\"workspaces\": []}");
    // Both jobs start before either is waited for. If both read the empty list first, the later
    // write would drop the other's workspace and leave 1 instead of 2.
    auto one = runtime::run_on_core([] { return save_agent_workspace(workspace("one"), std::nullopt); });
    auto two = runtime::run_on_core([] { return save_agent_workspace(workspace("two"), std::nullopt); });
    ASSERT_TRUE(one.wait());
    ASSERT_TRUE(two.wait());
    EXPECT_EQ(agent_config::load()->workspaces.size(), 2u) << "round " << round;
  }
}

}  // namespace
}  // namespace orvo::jobs
