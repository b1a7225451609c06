// A broken state file that cannot even be moved aside: the load fails, and
// from then on nothing overwrites the settings it could not read. Its own
// program: the refusal lasts until the process ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "persistence/writer.h"
#include "platform/files.h"
#include "paths/paths.h"
#include "runtime/run_on_core.h"
#include "support/test_env.h"
#include "jobs/load_job.h"

namespace orvo::jobs {
namespace {

namespace fs = std::filesystem;

// A configuration folder so deep that "vemo-shell.json" fits the system's
// path limit and "vemo-shell.json.bad-<seconds>" does not: the file reads,
// but no name beside it can be made.
fs::path deep_config_home() {
  fs::path dir = test::fresh_dir("deep");
  const std::size_t want = 4096 - 1 - 8 - std::string("/tavik/vemo-shell.json").size();
  while (dir.string().size() < want) {
    const std::size_t room = want - dir.string().size() - 1;
    dir /= std::string(std::min<std::size_t>(room == 0 ? 1 : room, 200), 'd');
  }
  fs::create_directories(dir);
  return dir;
}

TEST(LoadUnmovable, LoadFailsAndEverySaveIsRefused) {
  ::setenv("XDG_CONFIG_HOME", deep_config_home().c_str(), 1);
  const auto path = paths::config_file(state::kFileName);
  ASSERT_TRUE(paths::create_config_dir_for(path));
  const std::string broken = "{\"sort\": \"name\"}";
  std::ofstream(path, std::ios::binary) << broken;
  ASSERT_EQ(platform::read_file(path).value_or("?"), broken);

  static db::OpenSlot none;
  none.set(std::nullopt);
  auto load = runtime::run_on_core([] { return load_workspace(none, std::chrono::milliseconds(0)); }).wait();
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().full(),
            "unknown variant `name`, expected one of `Manual`, `Name`, `Recent`, `Usage` at line 1 column 15");
  EXPECT_TRUE(persistence::writes_held());

  auto sender = persistence::start_writer();
  auto state_only = persistence::save_state(sender, state::State{}).wait();
  auto with_profiles = persistence::save_state(sender, state::State{}, profiles::ProfileList{}).wait();
  for (auto* reply : {&state_only, &with_profiles}) {
    ASSERT_TRUE(*reply);
    ASSERT_FALSE(**reply);
    EXPECT_EQ((*reply)->error().full(), "the settings could not be read at start; not overwriting them");
  }
  EXPECT_EQ(platform::read_file(path).value_or("?"), broken);
  EXPECT_FALSE(fs::exists(paths::config_file("profiles.json")));
}

}  // namespace
}  // namespace orvo::jobs
