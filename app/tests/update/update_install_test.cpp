// The install verdict on temporary install trees handed in through the
// program-path seam.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/process.h"
#include "support/test_env.h"
#include "update/install.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

class InstallLocationTest : public ::testing::Test {
 protected:
  void use_program(std::optional<fs::path> p) {
    testing::set_program_path([p] { return p; });
  }
  void TearDown() override { testing::set_program_path({}); }
  // An install folder of ours: the program and the install marker.
  fs::path marked(const fs::path& folder) {
    touch(folder / "orvo");
    touch(folder / kInstallMarker);
    return folder / "orvo";
  }
  std::string refusal() {
    auto got = install_location();
    return std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : "<location>";
  }
};

TEST_F(InstallLocationTest, RefusalsAndVerdicts) {
  const fs::path root = test::fresh_dir("trees");
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::string_view refusal;  // empty: a Folder location, allowed
  } rows[] = {
      {"marked", [&](const fs::path& r) { return marked(r / "apps/orvo"); }, ""},
      {"unmarked",
       [&](const fs::path& r) {
         touch(r / "Downloads/orvo");
         return r / "Downloads/orvo";
       },
       kNotSafe},
      {"marker is a folder",
       [&](const fs::path& r) {
         touch(r / "apps/orvo/orvo");
         fs::create_directories(r / "apps/orvo" / kInstallMarker);
         return r / "apps/orvo/orvo";
       },
       kNotSafe},
      {"uninstaller folder",
       [&](const fs::path& r) {
         fs::create_directories(r / "apps/orvo" / kUninstaller);
         return marked(r / "apps/orvo");
       },
       kInstallerManaged},
      {"target then debug", [&](const fs::path& r) { return marked(r / "target/x86/debug"); }, kDevelopmentRun},
      {"target then deps", [&](const fs::path& r) { return marked(r / "target/deps/bin"); }, kDevelopmentRun},
      {"debug without target", [&](const fs::path& r) { return marked(r / "debug/bin"); }, ""},
      {"cmake build folder above",
       [&](const fs::path& r) {
         touch(r / "build/CMakeCache.txt");
         return marked(r / "build/app/bin");
       },
       kDevelopmentRun},
      {"other bundle",
       [&](const fs::path& r) {
         touch(r / "Other.app" / kInstallMarker);
         return marked(r / "Other.app/Contents/MacOS");
       },
       kNotSafe},
      {"unmarked bundle", [&](const fs::path& r) {
         touch(r / "Orvo.app/Contents/MacOS/orvo");
         return r / "Orvo.app/Contents/MacOS/orvo";
       },
       kNotSafe},
  };
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path base = root / std::to_string(i++);
    const fs::path program = row.make(base);
    use_program(program);
    const auto verdict = compute_install_verdict();
    if (row.refusal.empty()) {
      auto got = install_location();
      ASSERT_TRUE(std::holds_alternative<InstallLocation>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<InstallLocation>(got).kind, InstallLocation::Kind::Folder);
      EXPECT_EQ(std::get<InstallLocation>(got).path, fs::canonical(program).parent_path());
      EXPECT_TRUE(verdict.allowed);
      EXPECT_EQ(verdict.reason, "");
      EXPECT_FALSE(fs::exists(program.parent_path().parent_path() / kWriteProbe));
    } else {
      EXPECT_EQ(refusal(), row.refusal);
      EXPECT_FALSE(verdict.allowed);
      EXPECT_EQ(verdict.reason, row.refusal);
    }
    EXPECT_FALSE(is_installer_managed());
  }
}

TEST_F(InstallLocationTest, InstallerManagedCopyIsAllowedWithoutProbe) {
  const fs::path dir = test::fresh_dir("managed") / "Orvo";
  const fs::path program = marked(dir);
  touch(dir / kUninstaller);
  use_program(program);
  EXPECT_TRUE(is_installer_managed());
  EXPECT_EQ(refusal(), kInstallerManaged);
  const auto verdict = compute_install_verdict();
  EXPECT_TRUE(verdict.allowed);
  EXPECT_EQ(verdict.reason, "");
}

TEST_F(InstallLocationTest, BundleIsTheLocationAndItsParentIsProbed) {
  const fs::path parent = test::fresh_dir("bundle");
  touch(parent / "Orvo.app" / kInstallMarker);
  const fs::path program = parent / "Orvo.app/Contents/MacOS/orvo";
  touch(program);
  use_program(program);
  auto got = install_location();
  ASSERT_TRUE(std::holds_alternative<InstallLocation>(got));
  EXPECT_EQ(std::get<InstallLocation>(got).kind, InstallLocation::Kind::AppBundle);
  EXPECT_EQ(std::get<InstallLocation>(got).path, fs::canonical(parent / "Orvo.app"));
  EXPECT_TRUE(compute_install_verdict().allowed);
  EXPECT_FALSE(fs::exists(parent / kWriteProbe));
}

TEST_F(InstallLocationTest, ShallowHomeAndMissingPlaces) {
  use_program(std::nullopt);
  EXPECT_EQ(refusal(), kNoProgram);
  EXPECT_EQ(compute_install_verdict().reason, kNoProgram);
  EXPECT_FALSE(is_installer_managed());

  use_program(fs::path("/orvo"));  // the install folder would be the root
  EXPECT_EQ(refusal(), kNotSafe);

  const fs::path home = getenv("HOME");
  use_program(marked(home));
  EXPECT_EQ(refusal(), kNotSafe);
}

TEST(InstallDirs, SpecificAndSystem) {
  const std::string home = getenv("HOME");
  struct Row {
    std::string path;
    bool specific;
  } specific[] = {
      {"", false},          {"/", false},           {"/opt", false},     {"/opt/orvo", true},
      {"/opt/orvo/", true}, {home, false},          {home + "/", false}, {home + "/apps", true},
      {"/opt/..", false},   {"/opt/.", false},      {"/opt/\xff", false}, {"/opt/更新", true},
  };
  for (const auto& r : specific) EXPECT_EQ(is_specific_dir(r.path), r.specific) << r.path;

  struct SysRow {
    std::string path;
    bool system;
  } system[] = {
      {"/", true},           {"/usr", true},          {"/usr/", false},         {"/usr/local/bin", true},
      {"/Applications", true}, {"/applications", false}, {"/opt/orvo", false},    {"C:\\", true},
      {"C:\\Windows\\System32", true}, {"c:\\windows\\", false},
  };
  for (const auto& r : system) EXPECT_EQ(is_system_dir(r.path), r.system) << r.path;
}

TEST_F(InstallLocationTest, ReadOnlyParentRefusesAndLeavesNoProbe) {
  const fs::path parent = test::fresh_dir("readonly");
  const fs::path program = marked(parent / "orvo");
  // Root writes through permission bits; the immutable flag stops it too.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(test::run({"chattr", "+i", parent.string()}).exit_code, 0);
  } else {
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
  }
  use_program(program);
  const auto verdict = compute_install_verdict();
  if (root) {
    test::run({"chattr", "-i", parent.string()});
  } else {
    fs::permissions(parent, fs::perms::owner_all);
  }
  EXPECT_FALSE(verdict.allowed);
  EXPECT_EQ(verdict.reason, kNoWritePermission);
  EXPECT_FALSE(fs::exists(parent / kWriteProbe));
}

TEST_F(InstallLocationTest, VerdictIsComputedOnceForConcurrentFirstCallers) {
  const fs::path program = marked(test::fresh_dir("once") / "orvo");
  std::atomic<int> reads{0};
  testing::set_program_path([&]() -> std::optional<fs::path> {
    ++reads;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return program;
  });
  testing::reset_install_target();
  InstallVerdict a, b;
  std::thread t1([&] { a = install_target(); });
  std::thread t2([&] { b = install_target(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.allowed);
  EXPECT_EQ(a.reason, b.reason);
  EXPECT_EQ(a.allowed, b.allowed);
  // One computation reads the program path twice (installer check, location).
  EXPECT_EQ(reads.load(), 2);
  // Later changes do not reach the kept verdict.
  fs::remove(program.parent_path() / kInstallMarker);
  EXPECT_TRUE(install_target().allowed);
  testing::set_program_path({});
  testing::reset_install_target();
}

}  // namespace
}  // namespace orvo::update
