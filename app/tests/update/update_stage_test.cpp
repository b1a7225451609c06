// Staging a verified package: its kind, the unpacked tree and where the
// program lies in it, the installer through the program-path seam, and what
// is left in the updates folder afterwards.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "packages.h"
#include "support/process.h"
#include "support/test_env.h"
#include "update/install.h"
#include "update/shared.h"
#include "update/stage.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kMarker(kInstallMarker);

// The default content is one byte, so an entry made by name alone is not an empty file.
json file(const std::string& name, const std::string& data = "x") { return {{"name", name}, {"data", data}}; }
// A program and its marker in `folder` ("" for the top).
json program_in(const std::string& folder) {
  const std::string p = folder.empty() ? "" : folder + "/";
  return json::array({file(p + "orvo", "#!/bin/sh\n"), file(p + kMarker, "")});
}
// Flattens one level: each part is an array of entries, and their order is kept in the single
// array returned.
json join(std::initializer_list<json> parts) {
  json out = json::array();
  for (const auto& part : parts) {
    for (const auto& e : part) out.push_back(e);
  }
  return out;
}
json zip(json entries) { return {{"format", "zip"}, {"entries", std::move(entries)}}; }
json tgz(json entries) { return {{"format", "tar.gz"}, {"entries", std::move(entries)}}; }

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The temporary stream is closed at the end of the statement, so the bytes are on file before
  // the next call looks at them.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives an empty string for a missing file too, so callers that care about the difference check
// for existence separately.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gives each test a marked install folder to replace and the two paths staging works on: the
// downloaded package and the folder it is unpacked into. A test puts a package at package_, calls
// stage_package with the name the release gave it, and then looks at the returned plan and at what
// remains on disk.
class StageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = update_dir();
    ASSERT_TRUE(dir) << dir.error();
    updates_ = *dir;
    package_ = updates_ / "package.bin";
    staging_ = updates_ / "staging";
    // The updates folder is not made afresh here, so a staging folder from an earlier test has to
    // go first.
    fs::remove_all(staging_);
    install_ = test::fresh_dir("install") / "orvo";
    write(install_ / "orvo", "old");
    write(install_ / kMarker, "");
    use_program(install_ / "orvo");
  }
  // The program path and the install target are set outside the fixture and would otherwise carry
  // over into the next test.
  void TearDown() override {
    testing::set_program_path({});
    testing::reset_install_target();
  }
  static void use_program(const fs::path& p) {
    // Captures the path by value, since the function is called long after the caller's argument is
    // gone.
    testing::set_program_path([p]() -> std::optional<fs::path> { return p; });
  }
  // Makes the packages, one per recipe, beside the updates folder.
  std::vector<fs::path> made(const std::vector<json>& recipes) {
    const fs::path dir = test::fresh_dir("packages");
    std::vector<std::pair<json, fs::path>> jobs;
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < recipes.size(); ++i) {
      // A null recipe still takes up a slot, as an empty path, so that packages[i] belongs to
      // rows[i].
      if (recipes[i].is_null()) {
        out.emplace_back();
        continue;
      }
      jobs.emplace_back(recipes[i], dir / std::to_string(i));
      // The files are named by index without an ending, so the kind of a package can come from
      // nothing but its bytes and the name handed to stage_package.
      out.push_back(dir / std::to_string(i));
    }
    test::make_packages(jobs);
    return out;
  }

  fs::path updates_, package_, staging_, install_;
};

TEST_F(StageTest, FolderPackages) {
  struct Row {
    const char* name;
    std::string file;
    json recipe;            // null: `bytes` is the package
    std::string bytes;
    std::string error;      // empty: staged
    std::string source;     // below the staging folder
  };
  // The ending of the name, compared with case, and the leading bytes must agree on the format.
  // The program is searched for down to four folders below the top, so "a/b/c/d" is found and
  // "a/b/c/d/e" is not. A folder counts when it holds both a non-empty program and the marker, and
  // a match at the top beats a deeper one even when the archive lists the deeper one first.
  const std::vector<Row> rows = {
      {"tar.gz, program at the top", "orvo-0.2.0.tar.gz", tgz(program_in("")), "", "", ""},
      {"zip, program at app/bin", "orvo-0.2.0.zip", zip(program_in("app/bin")), "", "", "app/bin"},
      {"four levels deep", "p.zip", zip(program_in("a/b/c/d")), "", "", "a/b/c/d"},
      {"five levels deep", "p.zip", zip(program_in("a/b/c/d/e")), "", "安装包里没有找到程序", ""},
      {"an empty program does not count", "p.tar.gz",
       tgz(join({{file("orvo", ""), file(kMarker, "")}, program_in("app")})), "", "", "app"},
      {"the top level wins", "p.tar.gz", tgz(join({program_in("a"), program_in("")})), "", "", ""},
      {"no install marker", "p.zip", zip({file("orvo", "#!/bin/sh\n")}), "", "安装包里没有找到程序", ""},
      {"zip name, gzip bytes", "p.zip", tgz(program_in("")), "", "下载到的不是安装包", ""},
      {"tar.gz name, zip bytes", "p.tar.gz", zip(program_in("")), "", "下载到的不是安装包", ""},
      {"another name", "p.7z", zip(program_in("")), "", "下载到的不是安装包", ""},
      {"upper-case ending", "p.ZIP", zip(program_in("")), "", "下载到的不是安装包", ""},
      {"3 bytes", "p.zip", nullptr, "PK\3", "下载的文件不完整", ""},
      {"the extractor's text", "p.zip", zip({file("../evil")}), "", "安装包里有不安全的路径", ""},
  };
  std::vector<json> recipes;
  for (const auto& r : rows) recipes.push_back(r.recipe);
  const auto packages = made(recipes);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    if (row.recipe.is_null()) {
      write(package_, row.bytes);
    } else {
      fs::copy_file(packages[i], package_, fs::copy_options::overwrite_existing);
    }
    const auto staged = stage_package(package_, row.file);
    // The package is gone after success and failure alike, unlike a refused installer.
    EXPECT_FALSE(fs::exists(package_));
    if (!row.error.empty()) {
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error(), row.error);
      // A failure part-way through, such as the entry "../evil", must not leave a half-unpacked
      // folder behind.
      EXPECT_FALSE(fs::exists(staging_));
      continue;
    }
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // The empty case is kept apart because joining an empty path appends a separator, and
    // "staging/" does not compare equal to "staging".
    EXPECT_EQ(staged->source, row.source.empty() ? staging_ : staging_ / row.source);
    EXPECT_EQ(staged->destination, install_);
    // Cleanup names the whole staging folder even when the program lies deeper, so that files
    // beside it are removed as well.
    EXPECT_EQ(staged->cleanup, staging_);
    EXPECT_EQ(staged->program, "orvo");
    EXPECT_EQ(staged->kind, "dir");
  }
}

TEST_F(StageTest, StagingTwiceLeavesNothingOfTheFirst) {
  const auto packages = made({tgz(join({program_in(""), {file("only-first.txt")}})),
                              zip(join({program_in("app"), {file("second.txt")}}))});
  fs::copy_file(packages[0], package_);
  ASSERT_TRUE(stage_package(package_, "a.tar.gz").has_value());
  // copy_file without the overwrite option throws when the target exists, so this line also relies
  // on the first staging having removed the package.
  fs::copy_file(packages[1], package_);
  ASSERT_TRUE(stage_package(package_, "b.zip").has_value());
  // The numbers are sizes in bytes: "#!/bin/sh\n" is 10, the marker 0 and the default content 1.
  // The program and marker that the first package put at the top must be gone along with
  // only-first.txt, or the top-level copy would win the search.
  EXPECT_EQ(test::tree_of(staging_),
            (std::vector<std::string>{"app/", "app/.orvo-install=0", "app/orvo=10", "second.txt=1"}));
}

// What is unpacked is the file the download verified, read through its
// handle: a name that leads elsewhere by then changes nothing, and a link
// at the package's name is not followed.
TEST_F(StageTest, ThePackageIsReadThroughItsHandle) {
  const auto packages = made({tgz(join({program_in(""), {file("verified.txt")}})),
                              tgz(join({program_in(""), {file("swapped.txt")}}))});
  fs::copy_file(packages[0], package_);
  // An open descriptor keeps the file readable after its name is removed, so from here on the
  // handle and the name can lead to different packages.
  const int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::remove(package_);
  fs::copy_file(packages[1], package_);
  // Both packages would stage without error, so the file names checked below are what tells which
  // one was read.
  const auto staged = stage_package(fd, package_, "p.tar.gz");
  ::close(fd);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_TRUE(fs::exists(staging_ / "verified.txt"));
  EXPECT_FALSE(fs::exists(staging_ / "swapped.txt"));
  // Other users get no access to the unpacked tree, so they can neither read nor replace the
  // program before it is applied.
  EXPECT_EQ(fs::status(staging_).permissions(), fs::perms::owner_all);

  fs::remove(package_);
  // The link leads to a well-formed package, so the refusal can come from nothing but the link
  // itself. The target must survive it.
  fs::create_symlink(packages[1], package_);
  EXPECT_EQ(stage_package(package_, "p.tar.gz").error(), "打不开下载的文件");
  EXPECT_TRUE(fs::exists(packages[1]));
}

TEST_F(StageTest, TheUnpackedProgramRuns) {
  // Both archive formats have to carry the execute permission through unpacking, or the run below
  // could not start the script.
  json script = {{"name", "app/orvo"}, {"data", "#!/bin/sh\necho \"started $1\"\n"}, {"mode", 0755}};
  const auto packages = made({tgz({script, file("app/" + kMarker, "")}), zip({script, file("app/" + kMarker, "")})});
  for (const auto& [package, name] : {std::pair{packages[0], "p.tar.gz"}, std::pair{packages[1], "p.zip"}}) {
    SCOPED_TRACE(name);
    fs::copy_file(package, package_, fs::copy_options::overwrite_existing);
    const auto staged = stage_package(package_, name);
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // Joins source and program the way a user of the plan has to: the first is a folder, the
    // second a name inside it.
    const test::RunResult r = test::run({(staged->source / staged->program).string(), "again"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "started again\n");
  }
}

TEST_F(StageTest, Installer) {
  const fs::path managed = test::fresh_dir("managed") / "orvo";
  write(managed / "orvo", "old");
  // The uninstaller beside the program is what marks this copy as installer-managed; it has no
  // install marker.
  write(managed / std::string(kUninstaller), "x");
  const fs::path installer = updates_ / "orvo-0.2.0-setup.exe";
  // Takes the target name in advance, so that a success has to replace an existing file and a
  // refusal has to leave it alone.
  write(installer, "an older installer");

  struct Row {
    const char* name;
    bool is_managed;
    std::string bytes;
    std::string error;
  };
  // The first row has good bytes, so its refusal depends on the kind of copy alone. The accepted
  // row must stay last, because it overwrites the older installer that the other rows expect to
  // find.
  const std::vector<Row> rows = {
      {"not installer-managed", false, "MZ new", "当前不是 Windows 安装版，不能运行安装器更新"},
      {"one byte", true, "M", "安装器文件损坏"},
      {"not MZ", true, "ZM new", "安装器文件格式不对"},
      {"managed", true, "MZ new", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    use_program((row.is_managed ? managed : install_) / "orvo");
    write(package_, row.bytes);
    const auto staged = stage_package(package_, "orvo-0.2.0-setup.exe");
    // An installer is renamed into place and not unpacked, so no staging folder appears even on
    // success.
    EXPECT_FALSE(fs::exists(staging_));
    if (!row.error.empty()) {
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error(), row.error);
      EXPECT_EQ(read(package_), row.bytes);  // left where it was
      EXPECT_EQ(read(installer), "an older installer");
      continue;
    }
    ASSERT_TRUE(staged.has_value()) << staged.error();
    // Here source is the installer file itself, so program stays empty, and cleanup is the updates
    // folder because there is no staging folder to remove.
    EXPECT_EQ(staged->source, installer);
    EXPECT_EQ(staged->destination, managed / "orvo");
    EXPECT_EQ(staged->cleanup, updates_);
    EXPECT_EQ(staged->program, "");
    EXPECT_EQ(staged->kind, "installer");
    EXPECT_FALSE(fs::exists(package_));
    EXPECT_EQ(read(installer), "MZ new");
  }
}

TEST_F(StageTest, ApplyPlanConflicts) {
  const fs::path root = test::fresh_dir("plan");
  const fs::path staging = root / "staging";
  fs::create_directories(staging / "app");

  // The install folder inside the staging folder.
  write(staging / "inner/orvo", "x");
  write(staging / "inner" / kMarker, "");
  use_program(staging / "inner/orvo");
  // The found folder is a proper one below staging, so the conflict comes from the install folder
  // alone. Clearing the staging folder afterwards would delete the installed program.
  EXPECT_EQ(build_apply_plan(staging, staging / "app", "orvo").error(), "更新目录和安装目录冲突");

  // The staging folder inside the install folder.
  const fs::path outer = root / "outer";
  write(outer / "orvo", "x");
  write(outer / kMarker, "");
  fs::create_directories(outer / "updates/staging");
  use_program(outer / "orvo");
  // The reverse nesting is refused too: replacing the install folder would move or delete the very
  // files being installed.
  EXPECT_EQ(build_apply_plan(outer / "updates/staging", outer / "updates/staging", "orvo").error(),
            "更新目录和安装目录冲突");

  // A found folder outside the staging folder.
  use_program(install_ / "orvo");
  EXPECT_EQ(build_apply_plan(staging, root / "elsewhere", "orvo").error(), "更新目录和安装目录冲突");
  // The same call with a folder inside staging succeeds, which shows that the refusal above is due
  // to the found folder.
  EXPECT_TRUE(build_apply_plan(staging, staging / "app", "orvo").has_value());

  // The install location's own refusal, and a bundle.
  const fs::path unmarked = root / "unmarked";
  write(unmarked / "orvo", "x");
  use_program(unmarked / "orvo");
  EXPECT_EQ(build_apply_plan(staging, staging, "orvo").error(), kNotSafe);
  const fs::path bundle = root / "Orvo.app";
  write(bundle / "Contents/MacOS/orvo", "x");
  write(bundle / kMarker, "");
  use_program(bundle / "Contents/MacOS/orvo");
  // The marker does not help a program that runs from inside an .app bundle: a plain folder
  // package cannot replace it on this system.
  EXPECT_EQ(build_apply_plan(staging, staging, "orvo").error(), "安装包和当前系统不一致");
}

TEST(FindProgram, FirstListedFolderWins) {
  const fs::path root = test::fresh_dir("find");
  // One copy lies one level down and the other two, so the result shows whether the search goes by
  // depth or by listing order.
  for (const char* d : {"a", "b/c"}) {
    write(root / d / "orvo", "x");
    write(root / d / kMarker, "");
  }
  // Depth first in the order the folder is listed, whatever that is.
  fs::path first;
  // The listing order of a folder is unspecified, so the test reads it from the same unchanged
  // folder instead of assuming one.
  for (const auto& e : fs::directory_iterator(root)) {
    if (first.empty()) first = e.path().filename();
  }
  const auto found = find_program(root, 4, {"orvo"});
  ASSERT_TRUE(found);
  // When "b" is listed first, b/c wins although "a" is nearer the top: each subfolder is searched
  // to the bottom before the next one.
  EXPECT_EQ(*found, first == "a" ? root / "a" : root / "b/c");
  // With depth 0 just the root itself is looked at. The depth counts from the folder passed in, so
  // 1 is enough to reach c from b.
  EXPECT_FALSE(find_program(root, 0, {"orvo"}));
  EXPECT_EQ(find_program(root / "b", 1, {"orvo"}), root / "b/c");
}

}  // namespace
}  // namespace orvo::update
