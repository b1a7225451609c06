// favorites.json: the changing operations, the exact file, a damaged file
// that is never overwritten, and concurrent toggles that lose nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "favorites/favorites.h"
#include "paths/paths.h"
#include "platform/files.h"

namespace orvo::favorites {
namespace {

namespace fs = std::filesystem;

// The newlines inside the namespace make the exact-file check cover JSON escaping too: each one
// must appear in the file as a backslash and an n.
const std::string kNs = "https://e\n\nb\n";

// Returns the raw text, so a test can tell a rewritten file from an untouched one even when both
// parse to the same list. The read result is dereferenced unchecked, so the file must exist.
std::string file() { return *platform::read_file(paths::config_file("favorites.json")); }

std::vector<std::string> paths_of(const FavoriteList& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.path);
  return out;
}

class Favorites : public ::testing::Test {
 protected:
  // Deletes the whole config directory, not just favorites.json, so each test starts without
  // either. Tests that write the file directly must therefore create the directory first. With the
  // error_code overload a missing directory does not throw.
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(paths::config_dir(), ec);
  }
  // A failed ASSERT here returns from seed only; the calling test goes on.
  void seed(const FavoriteList& list) {
    ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
    ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), to_json(list)));
  }
};

TEST_F(Favorites, ToggleCreatesTheFileAndTogglesBack) {
  // A missing file loads as an empty list, not as an error.
  EXPECT_TRUE(load()->empty());
  ASSERT_TRUE(toggle({kNs, "a/", true}));
  EXPECT_EQ(file(),
            "[\n  {\n    \"namespace\": \"https://e\\n\\nb\\n\",\n    \"path\": \"a/\",\n    \"is_dir\": true\n  }\n]");
  ASSERT_TRUE(toggle({kNs, "b.txt", false}));
  ASSERT_TRUE(toggle({kNs, "a/", false}));  // differs only in is_dir: a second entry
  EXPECT_EQ(load()->size(), 3u);
  // All three fields match the third entry, so this toggle removes it and the other two keep their
  // order.
  auto back = toggle({kNs, "a/", false});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (FavoriteList{{kNs, "a/", true}, {kNs, "b.txt", false}}));
  ASSERT_TRUE(toggle({kNs, "a/", true}));
  ASSERT_TRUE(toggle({kNs, "b.txt", false}));
  // Removing the last favourite leaves an empty array, not a deleted file.
  EXPECT_EQ(file(), "[]");
}

TEST_F(Favorites, MovePaths) {
  // Near misses sit beside the real matches: P2/ does not start with P/, "other" is a different
  // namespace, and file2 only begins with file.
  seed({{kNs, "P/", true},
        {kNs, "P/f.txt", false},
        {kNs, "P/sub/deep/", true},
        {kNs, "P2/", true},
        {"other", "P/x", false},
        {kNs, "file", false},
        {kNs, "file2", false},
        {kNs, "", true}});
  // The trailing slash makes this a folder move: the prefix is swapped and the rest kept, so
  // P/sub/deep/ becomes Q/sub/deep/. Entries keep their positions, which the index checks below
  // rely on.
  auto moved = move_paths(kNs, "P/", "Q/");
  ASSERT_TRUE(moved);
  EXPECT_EQ(paths_of(*moved), (std::vector<std::string>{"Q/", "Q/f.txt", "Q/sub/deep/", "P2/", "P/x", "file",
                                                         "file2", ""}));
  EXPECT_TRUE((*moved)[0].is_dir);
  moved = move_paths(kNs, "file", "renamed");
  EXPECT_EQ(paths_of(*moved)[5], "renamed");
  EXPECT_EQ(paths_of(*moved)[6], "file2");
  // An empty old path is no folder: only the favourite whose path is empty moves.
  moved = move_paths(kNs, "", "root-moved");
  // Every string starts with the empty string, so plain prefix matching would have changed every
  // kNs entry here.
  EXPECT_EQ(paths_of(*moved), (std::vector<std::string>{"Q/", "Q/f.txt", "Q/sub/deep/", "P2/", "P/x", "renamed",
                                                         "file2", "root-moved"}));
}

TEST_F(Favorites, RemoveUnder) {
  const FavoriteList start = {{kNs, "D/", true},   {kNs, "D/f", false}, {kNs, "D/x/y", false},
                              {kNs, "D2/", true},  {"other", "D/", true}, {kNs, "E", false},
                              {kNs, "E/inner", false}};
  seed(start);
  auto left = remove_under(kNs, {{"D/", true}});
  // The D/ that remains belongs to the namespace "other".
  EXPECT_EQ(paths_of(*left), (std::vector<std::string>{"D2/", "D/", "E", "E/inner"}));
  // Seeded again because the first remove_under saved its shortened list.
  seed(start);
  left = remove_under(kNs, {{"D/", false}, {"E", true}});  // not folders: exact matches only
  // Folder matching needs both the flag and the trailing slash: D/ without the flag leaves D/f,
  // and E without the slash leaves E/inner.
  EXPECT_EQ(paths_of(*left), (std::vector<std::string>{"D/f", "D/x/y", "D2/", "D/", "E/inner"}));
  // No match still rewrites the file (in the written form).
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), "[ ]"));
  ASSERT_TRUE(remove_under(kNs, {{"zzz", false}}));
  EXPECT_EQ(file(), "[]");
}

// Remove never adds: a favourite already gone elsewhere stays gone, and the
// file is not even rewritten.
TEST_F(Favorites, RemoveOnlyRemovesAndWritesOnlyWhenItDid) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  // The spacing differs from what to_json writes, so any rewrite would show in the text
  // comparison.
  const std::string hand = "[ {\"namespace\":\"n\",\"path\":\"a/\",\"is_dir\":true},"
                           "{\"namespace\":\"n\",\"path\":\"b\",\"is_dir\":false} ]";
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), hand));
  // Each absent favourite differs from a stored one in a single field: is_dir, then namespace,
  // then path.
  for (const Favorite& absent : {Favorite{"n", "a/", false}, Favorite{"m", "b", false}, Favorite{"n", "c", false}}) {
    auto r = remove(absent);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, (FavoriteList{{"n", "a/", true}, {"n", "b", false}}));
    EXPECT_EQ(file(), hand);
  }
  auto r = remove({"n", "a/", true});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (FavoriteList{{"n", "b", false}}));
  EXPECT_EQ(*load(), *r);
  // No file at all: nothing to remove, nothing written.
  fs::remove(paths::config_file("favorites.json"));
  EXPECT_TRUE(remove({"n", "b", false})->empty());
  EXPECT_FALSE(fs::exists(paths::config_file("favorites.json")));
  // A folder where the file should be: the read fails.
  fs::create_directory(paths::config_file("favorites.json"));
  EXPECT_FALSE(remove({"n", "b", false}));
}

TEST_F(Favorites, DamagedFileFailsAndIsNeverOverwritten) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("favorites.json")));
  const std::string bad = "[{\"namespace\":\"n\",\"path\":\"p\"}]";
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"), bad));
  auto r = load();
  ASSERT_FALSE(r);
  // Column 29 is the object's closing brace, the first point where is_dir is known to be missing.
  EXPECT_EQ(r.error().full(), "reading favorites: missing field `is_dir` at line 1 column 29");
  auto t = toggle({kNs, "x", false});
  ASSERT_FALSE(t);
  // toggle passes on the load error and stops before writing.
  EXPECT_EQ(t.error().full(), r.error().full());
  EXPECT_EQ(file(), bad);
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     "[{\"namespace\":\"n\",\"path\":\"p\",\"is_dir\":false,\"path\":\"q\"}]"));
  // Column 50 is the closing quote of the second "path" key.
  EXPECT_EQ(load().error().full(), "reading favorites: duplicate field `path` at line 1 column 50");
  // A byte-order mark is skipped; unknown keys are ignored.
  ASSERT_TRUE(platform::replace_file(paths::config_file("favorites.json"),
                                     "\xEF\xBB\xBF[{\"namespace\":\"n\",\"x\":[null],\"path\":\"p\",\"is_dir\":true}]"));
  EXPECT_EQ(*load(), (FavoriteList{{"n", "p", true}}));
}

TEST_F(Favorites, ConcurrentTogglesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Paths never collide, as thread 0 uses 0 to 9 and thread 7 uses 700 to 709, so no toggle
      // undoes another. An unserialised read, change and write could drop entries and leave fewer
      // than 80.
      for (int k = 0; k < 10; ++k) ASSERT_TRUE(toggle({kNs, std::to_string(t * 100 + k), false}));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(load()->size(), 80u);
  int files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(paths::config_dir())) ++files;
  // Counts everything in the directory, so a lock file kept there would fail this too.
  EXPECT_EQ(files, 1);  // no temporary left behind
}

}  // namespace
}  // namespace orvo::favorites
