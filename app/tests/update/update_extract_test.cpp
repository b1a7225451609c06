// Unpacking real archives made at test time: what is written, skipped and
// refused, the limits, and that nothing lands outside the staging folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "packages.h"
#include "support/test_env.h"
#include "update/extract.h"

namespace orvo::update {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Tree = std::vector<std::string>;

// The default content is one byte, which is why many expected trees list such files as "=1".
json file(const std::string& name, const std::string& data = "x") { return {{"name", name}, {"data", data}}; }
// Zeros compress very well, so a small archive can unpack to a size that reaches the limits.
json sized(const std::string& name, int zeros) { return {{"name", name}, {"zeros", zeros}}; }
json typed(const std::string& name, const std::string& type) { return {{"name", name}, {"type", type}}; }

// The format string selects the archive that is built and also which extractor unpack and check
// call.
json zip(json entries) { return {{"format", "zip"}, {"entries", std::move(entries)}}; }
json tgz(json entries) { return {{"format", "tar.gz"}, {"entries", std::move(entries)}}; }

// All the files are empty and share the folder f, so n entries leave n + 1 paths: 4000 files give
// the 4001 that the zip row expects.
json many_files(int n) {
  json entries = json::array();
  for (int i = 0; i < n; ++i) entries.push_back(file("f/" + std::to_string(i), ""));
  return entries;
}

// Low limits let small files reach them. One file of 1000 bytes passes and one of 1001 does not;
// two files of 600 each fit alone, but their sum of 1200 is over the total.
constexpr ExtractLimits kSmall{1000, 1000, 4000};

struct Row {
  const char* name;
  json recipe;
  std::string error;  // empty: success
  // Folders end in a slash and files carry their size, as in "app/orvo=3". The tree is checked for
  // refused packages too, because entries written before the refusal stay in place.
  Tree tree;          // what the staging folder holds afterwards
  ExtractLimits limits = {};
  // Spares the 4,000-entry row from listing every path. Zero means the whole tree is compared.
  std::size_t count = 0;  // when set, only the number of paths is compared
};

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Staging, the current package and the prepared archives all sit under one fresh root, so a
    // file that escapes staging to a nearby place can be found by scanning that root.
    root_ = test::fresh_dir("extract");
    staging_ = root_ / "staging";
    package_ = root_ / "package.bin";
    packages_ = root_ / "made";
    fs::create_directories(staging_);
    fs::create_directories(packages_);
  }

  ExtractResult unpack(const json& recipe, const ExtractLimits& limits) {
    test::make_package(recipe, package_);
    return recipe["format"] == "zip" ? extract_zip(package_, staging_, limits)
                                     : extract_tar_gz(package_, staging_, limits);
  }

  // Each row unpacks its own package into an empty staging folder.
  void check(const std::vector<Row>& rows) {
    std::vector<std::pair<json, fs::path>> jobs;
    for (std::size_t i = 0; i < rows.size(); ++i) jobs.emplace_back(rows[i].recipe, package_for(i));
    // All archives are built in one call before the loop, each under its row's index, and are then
    // moved into place one at a time.
    test::make_packages(jobs);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      SCOPED_TRACE(row.name);
      // Removes what the previous row left, including the partial output of a refused package, so
      // the tree belongs to this row alone.
      fs::remove_all(staging_);
      fs::create_directories(staging_);
      // Replaces the previous row's package, so both extractors read from the same path in every
      // row.
      fs::rename(package_for(i), package_);
      const ExtractResult r = row.recipe["format"] == "zip" ? extract_zip(package_, staging_, row.limits)
                                                            : extract_tar_gz(package_, staging_, row.limits);
      if (row.error.empty()) {
        EXPECT_TRUE(r.has_value()) << r.error();
      } else {
        // Asking for the error of a successful result is not valid, so this must stop here; it
        // leaves check and the remaining rows do not run.
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), row.error);
      }
      if (row.count > 0) {
        EXPECT_EQ(test::tree_of(staging_).size(), row.count);
      } else {
        EXPECT_EQ(test::tree_of(staging_), row.tree);
      }
      // Anything under the root besides these three counts as an escape. The check runs after
      // successes and refusals alike.
      std::vector<fs::path> allowed = {staging_, package_, packages_};
      EXPECT_EQ(test::stray_paths(root_, allowed), Tree{});
      // The absolute-path rows name this file, which lies outside the scanned root and so needs
      // its own check.
      EXPECT_FALSE(fs::exists("/etc/x"));
    }
  }

  fs::path package_for(std::size_t i) const { return packages_ / std::to_string(i); }

  fs::path root_, staging_, package_, packages_;
};

TEST_F(ExtractTest, ZipRecipes) {
  json link = typed("app/orvo", "symlink");
  json bomb = sized("app/orvo", 2'000'000);
  // The header claims 10 bytes while 2,000,000 come out, so a limit that trusted the header would
  // let it through. With kSmall the write stops at 1001 bytes, one past the file limit.
  bomb["declared"] = 10;
  json understated = sized("b", 2'000'000);
  // File a uses 600 of the 1000 bytes in total, leaving 400 for b. The copy stops one byte past
  // that, hence b=401 in the expected tree.
  understated["declared"] = 10;
  json locked = file("app/orvo", "secret");
  // The readable file comes first in its row and stays in staging, showing that the refusal
  // happens when the locked entry is reached.
  locked["encrypted"] = true;
  // Zip names are normalised before they are judged: "a/../b.txt" stays inside and becomes b.txt,
  // while "a/../../x" climbs out and is refused. Backslashes count as separators, and metadata
  // names are matched with case, so "__macosx" is kept.
  const std::vector<Row> rows = {
      {"plain", zip({file("app/orvo", "run"), file("app/bin/readme.txt", "hello")}), "",
       {"app/", "app/bin/", "app/bin/readme.txt=5", "app/orvo=3"}},
      {"4,000 entries", zip(many_files(4000)), "", {}, {}, 4001},
      {"4,001 entries", zip(many_files(4001)), "安装包里的文件太多", {}},
      {"parent escape", zip({file("../evil.txt")}), "安装包里有不安全的路径", {}},
      {"absolute", zip({file("/etc/x")}), "安装包里有不安全的路径", {}},
      {"drive", zip({file("C:\\x")}), "安装包里有不安全的路径", {}},
      {"escape after a name", zip({file("a/../../x")}), "安装包里有不安全的路径", {}},
      {"dot-dot inside", zip({file("a/../b.txt")}), "", {"b.txt=1"}},
      {"leading dot", zip({file("./b.txt")}), "", {"b.txt=1"}},
      {"backslashes", zip({file("app\\bin\\orvo")}), "", {"app/", "app/bin/", "app/bin/orvo=1"}},
      {"metadata", zip({file("__MACOSX/._orvo"), file("app/.DS_Store"), file("__macosx/x")}), "",
       {"__macosx/", "__macosx/x=1"}},
      {"link", zip({link}), "安装包里不能有链接", {}},
      {"two files over the total", zip({sized("a", 600), sized("b", 600)}), "安装包解压后太大", {"a=600"}, kSmall},
      // The understated second file fits the file limit, not what the total leaves.
      {"understated file over the total", zip({sized("a", 600), understated}), "安装包解压后太大", {"a=600", "b=401"},
       kSmall},
      {"one file at the limit", zip({sized("a", 1000)}), "", {"a=1000"}, kSmall},
      {"one file over the limit", zip({sized("a", 1001)}), "安装包解压后太大", {}, kSmall},
      // Declared 10 bytes; stopped one byte past the limit.
      {"bomb", zip({bomb}), "安装包解压后太大", {"app/", "app/orvo=1001"}, kSmall},
      {"encrypted", zip({file("readme.txt"), locked}), "安装包里有读不出来的文件", {"readme.txt=1"}},
      {"folder before its file", zip({typed("app/", "dir"), file("app/orvo")}), "", {"app/", "app/orvo=1"}},
      {"folders never listed", zip({file("x/y/z.txt")}), "", {"x/", "x/y/", "x/y/z.txt=1"}},
      {"names in UTF-8", zip({file("应用/说明.txt")}), "", {"应用/", "应用/说明.txt=1"}},
  };
  check(rows);
}

TEST_F(ExtractTest, TarRecipes) {
  json raw_name = file("", "x");
  // The byte 0xff never occurs in UTF-8, and a JSON string should hold UTF-8, so the name is
  // passed as a list of byte values.
  raw_name["name"] = json::array({'a', 0xff, 'b'});
  json invalid = tgz({raw_name});
  // The gnu format writes no pax header, whose paths are UTF-8 by the standard, so the raw bytes
  // can stay in the name.
  invalid["tar_format"] = "gnu";
  // Tar names are judged more strictly than zip names: a leading "./" and "a/../x" are refused
  // even though both would stay inside. In the two-file row b is never created, because 600 + 600
  // is already over the total before its data is written.
  const std::vector<Row> rows = {
      {"plain", tgz({file("app/orvo", "run"), file("app/bin/readme.txt", "hello")}), "",
       {"app/", "app/bin/", "app/bin/readme.txt=5", "app/orvo=3"}},
      {"leading dot", tgz({file("./orvo")}), "安装包里有不安全的路径", {}},
      {"dot between names", tgz({file("app/./orvo")}), "", {"app/", "app/orvo=1"}},
      {"parent", tgz({file("a/../x")}), "安装包里有不安全的路径", {}},
      {"absolute", tgz({file("/etc/x")}), "安装包里有不安全的路径", {}},
      {"metadata", tgz({file("__MACOSX/._orvo"), file("app/.DS_Store"), file("__macosx/y")}), "",
       {"__macosx/", "__macosx/y=1"}},
      {"symbolic link", tgz({typed("orvo", "symlink")}), "安装包里有不安全的路径", {}},
      {"hard link", tgz({file("a"), typed("orvo", "hardlink")}), "安装包里有不安全的路径", {"a=1"}},
      {"fifo", tgz({typed("pipe", "fifo")}), "安装包里有不支持的文件", {}},
      {"contiguous", tgz({typed("c", "contiguous")}), "安装包里有不支持的文件", {}},
      {"pax header first", tgz({{{"name", "app/orvo"}, {"type", "pax"}, {"data", "run"}}}), "",
       {"app/", "app/orvo=3"}},
      {"name not text", invalid, "安装包里有无法识别的路径", {}},
      {"two files over the total", tgz({sized("a", 600), sized("b", 600)}), "安装包解压后太大", {"a=600"}, kSmall},
      {"one file at the limit", tgz({sized("a", 1000)}), "", {"a=1000"}, kSmall},
      {"folder before its file", tgz({typed("app", "dir"), file("app/orvo")}), "", {"app/", "app/orvo=1"}},
      {"folders never listed", tgz({file("x/y/z.txt")}), "", {"x/", "x/y/", "x/y/z.txt=1"}},
  };
  check(rows);
}

TEST_F(ExtractTest, DamagedPackages) {
  struct Damaged {
    const char* name;
    std::string bytes;
    bool zip;
    std::string error;
  };
  // A real tar.gz cut short in its data.
  test::make_package(tgz({sized("a", 200'000)}), package_);
  std::string cut;
  {
    std::ifstream in(package_, std::ios::binary);
    cut.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Half the file keeps a valid gzip start, so the archive opens and the failure comes while its
  // data is being read.
  cut.resize(cut.size() / 2);
  // An empty error here does not mean success as it does in Row. It means the rest of the text may
  // vary, so just the fixed prefix is compared.
  const std::vector<Damaged> rows = {
      {"not a zip", "PK\3\4 not really", true, "安装包打不开"},
      {"not gzip", "\x1f\x8b\x08\x00garbage garbage garbage", false, "安装包里有读不出来的文件"},
      {"tar.gz cut short", cut, false, ""},
  };
  for (const Damaged& d : rows) {
    SCOPED_TRACE(d.name);
    std::ofstream(package_, std::ios::binary | std::ios::trunc) << d.bytes;
    const ExtractResult r = d.zip ? extract_zip(package_, staging_) : extract_tar_gz(package_, staging_);
    ASSERT_FALSE(r.has_value());
    if (d.error.empty()) {
      EXPECT_EQ(r.error().rfind("解压失败：", 0), 0u) << r.error();
    } else {
      EXPECT_EQ(r.error(), d.error);
    }
  }
  // A missing package has its own message, different from the one for a file that opens but is not
  // a zip.
  EXPECT_EQ(extract_zip(root_ / "missing.zip", staging_).error(), "打不开安装包");
  EXPECT_EQ(extract_tar_gz(root_ / "missing.tar.gz", staging_).error(), "打不开安装包");
}

// Only whether a file may run comes from the archive; special bits never do.
TEST_F(ExtractTest, FileModes) {
  for (const char* format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    // The three modes cover each case: 04755 has setuid and must become 0755, 0700 may run and is
    // widened to 0755, and 02666 has setgid but no run bit and becomes 0644.
    json entries = {{{"name", "bin/orvo"}, {"data", "#!/bin/sh\n"}, {"mode", 04755}},
                    {{"name", "bin/tool"}, {"data", "x"}, {"mode", 0700}},
                    {{"name", "readme"}, {"data", "x"}, {"mode", 02666}}};
    const ExtractResult r = unpack({{"format", format}, {"entries", entries}}, {});
    ASSERT_TRUE(r.has_value()) << r.error();
    auto mode = [&](const char* rel) {
      struct stat st {};
      EXPECT_EQ(::stat((staging_ / rel).c_str(), &st), 0);
      // Keeps the setuid, setgid and sticky bits in the result, so one carried over from the
      // archive would fail the comparison.
      return st.st_mode & 07777;
    };
    // The umask can be read only by setting it, so it is set to 0 and put back at once. Under a
    // umask of 022 the expected modes stay 0755 and 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(mode("bin/orvo"), 0755 & ~mask);
    EXPECT_EQ(mode("bin/tool"), 0755 & ~mask);
    EXPECT_EQ(mode("readme"), 0644 & ~mask);
    // The archive never lists this folder, so its mode comes from the extractor.
    EXPECT_EQ(mode("bin"), 0755 & ~mask);
    // The zip pass must not leave files behind, or the tar.gz pass could be checked against them.
    fs::remove_all(staging_);
    fs::create_directories(staging_);
  }
}

TEST(ExtractRules, MacosMetadata) {
  EXPECT_TRUE(is_macos_metadata("__MACOSX/a"));
  EXPECT_TRUE(is_macos_metadata("a/b/.DS_Store"));
  // The match is on whole path parts and with case, so neither this name nor "__MACOSX.txt" below
  // counts as metadata.
  EXPECT_FALSE(is_macos_metadata("__macosx/a"));
  EXPECT_FALSE(is_macos_metadata("a/__MACOSX.txt"));
  EXPECT_FALSE(is_macos_metadata("/./../x"));
}

TEST(ExtractRules, EnsureWithin) {
  const fs::path root = test::fresh_dir("within");
  fs::create_directories(root / "staging/app");
  fs::create_directories(root / "other");
  // The link lies inside staging but leads out of it. Comparing path text would accept it, so the
  // check has to follow links.
  fs::create_directory_symlink(root / "other", root / "staging/out");
  EXPECT_TRUE(ensure_within(root / "staging", root / "staging").has_value());
  EXPECT_TRUE(ensure_within(root / "staging", root / "staging/app").has_value());
  EXPECT_EQ(ensure_within(root / "staging", root / "staging/out").error(), "安装包里有不安全的路径");
  // The folder does not exist yet, and that gives an open error and not the unsafe-path one: a
  // path must exist before it can be judged.
  EXPECT_EQ(ensure_within(root / "staging", root / "stagingx").error().rfind("打不开更新目录：", 0), 0u);
  fs::create_directories(root / "stagingx");  // a longer name is not inside
  // As text, "stagingx" begins with "staging", so a plain prefix test would accept it; the
  // comparison has to go by whole path parts.
  EXPECT_EQ(ensure_within(root / "staging", root / "stagingx").error(), "安装包里有不安全的路径");
  // The fixed prefix is followed by the system's own text for the error code.
  EXPECT_EQ(extract_error(std::make_error_code(std::errc::no_space_on_device)),
            "解压失败：No space left on device");
}

}  // namespace
}  // namespace orvo::update
