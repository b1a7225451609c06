// profiles.json with its keys in the real Secret Service: round trips, legacy
// inline keys, removal of deleted profiles' entries, and a damaged file that
// must not cost anyone their keys.

#include <gtest/gtest.h>

#include <filesystem>

#include "paths/paths.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "profiles/profiles.h"

namespace orvo::profiles {
namespace {

namespace fs = std::filesystem;

Profile make(std::string name, std::string bucket, std::string key, std::string secret) {
  Profile p;
  p.name = std::move(name);
  p.endpoint = "https://s3.example.com";
  p.region = "eu-west-1";
  p.bucket = std::move(bucket);
  p.access_key_id = std::move(key);
  p.secret_access_key = std::move(secret);
  return p;
}

std::string file_text() { return *platform::read_file(paths::config_file("profiles.json")); }

std::size_t entry_count() {
  auto names = platform::secrets::find(paths::config_dir().string());
  EXPECT_TRUE(names) << names.error().full();
  return names ? names->size() : 0;
}

class ProfilesStore : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(paths::config_dir(), ec);
    // Start each case with no entries of ours (earlier cases may leave some).
    if (auto names = platform::secrets::find(paths::config_dir().string())) {
      for (const auto& n : *names) ASSERT_TRUE(platform::secrets::remove(paths::config_dir().string(), n));
    }
  }
};

TEST_F(ProfilesStore, RoundTripKeepsKeysOutOfTheFile) {
  EXPECT_TRUE(load_profiles().empty());
  // Same name and identity, different keys: never one shared entry.
  ProfileList list = {make("a", "b1", "AKIA1", "s1"), make("a", "b1", "AKIA2", "s2"), make("c", "b3", "", "")};
  ASSERT_TRUE(save_profiles(list));
  EXPECT_EQ(fs::status(paths::config_dir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths::config_file("profiles.json")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string text = file_text();
  EXPECT_EQ(text.find("AKIA"), std::string::npos);
  EXPECT_EQ(text.find("access_key_id"), std::string::npos);
  EXPECT_EQ(text.find("secret_access_key"), std::string::npos);
  EXPECT_EQ(load_profiles(), list);
  EXPECT_EQ(entry_count(), 2u);  // the keyless profile has none

  ASSERT_TRUE(save_profiles({}));
  EXPECT_EQ(file_text(), "[]");
  EXPECT_EQ(entry_count(), 0u);
}

TEST_F(ProfilesStore, ReorderAndRenameKeepEachProfilesKeys) {
  ProfileList list = {make("ro", "shared", "AKIARO", "read-only"), make("admin", "shared", "AKIAADM", "admin")};
  ASSERT_TRUE(save_profiles(list));
  ASSERT_EQ(load_profiles(), list);
  std::swap(list[0], list[1]);
  list[0].name = "administrator";
  ASSERT_TRUE(save_profiles(list));
  EXPECT_EQ(load_profiles(), list);
  EXPECT_EQ(entry_count(), 2u);  // the renamed profile's old entry is gone
  // Editing only the keys replaces them in place.
  list[1].secret_access_key = "rotated";
  ASSERT_TRUE(save_profiles(list));
  EXPECT_EQ(load_profiles(), list);
}

TEST_F(ProfilesStore, LegacyInlineKeysMoveIntoTheStore) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("profiles.json")));
  ASSERT_TRUE(platform::replace_file(paths::config_file("profiles.json"),
                                     "\xEF\xBB\xBF[{\"name\":\"old\",\"endpoint\":\"e\",\"region\":\"r\",\"bucket\":"
                                     "\"b\",\"access_key_id\":\"AKIAOLD\",\"secret_access_key\":\"old-secret\"}]"));
  ProfileList loaded = load_profiles();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].access_key_id, "AKIAOLD");
  EXPECT_EQ(loaded[0].secret_access_key, "old-secret");
  ASSERT_TRUE(save_profiles(loaded));
  EXPECT_EQ(file_text().find("old-secret"), std::string::npos);
  EXPECT_EQ(load_profiles(), loaded);
}

TEST_F(ProfilesStore, DamagedFileIsMovedAsideAndItsKeysSurvive) {
  ProfileList list = {make("keep", "b", "AKIAKEEP", "keep-secret")};
  ASSERT_TRUE(save_profiles(list));
  const std::string good = file_text();
  // A duplicate field in one element spoils the whole list.
  const std::string bad = good.substr(0, good.size() - 4) + ",\n    \"name\": \"x\"\n  }\n]";
  ASSERT_TRUE(platform::replace_file(paths::config_file("profiles.json"), bad));

  testing::internal::CaptureStderr();
  EXPECT_TRUE(load_profiles().empty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("duplicate field `name`"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(paths::config_file("profiles.json")));
  int moved = 0;
  for (const auto& e : fs::directory_iterator(paths::config_dir())) {
    if (e.path().filename().string().starts_with("profiles.json.bad-")) {
      ++moved;
      EXPECT_EQ(*platform::read_file(e.path()), bad);
    }
  }
  EXPECT_EQ(moved, 1);

  // A save of a list that never held the damaged file's profiles leaves their
  // entries alone; putting the file back brings the keys back.
  ASSERT_TRUE(save_profiles({make("new", "b2", "AKIANEW", "n")}));
  EXPECT_EQ(entry_count(), 2u);
  ASSERT_TRUE(platform::replace_file(paths::config_file("profiles.json"), good));
  EXPECT_EQ(load_profiles(), list);
}

// Only the writer of the file moves it aside, and only a file that reads
// and does not parse: a read error never moves anything, and the tool
// server's read moves nothing at all.
TEST_F(ProfilesStore, ReadErrorsAndTheReadOnlyLoadMoveNothing) {
  const fs::path file = paths::config_file("profiles.json");
  // A link to itself stands for every open that fails (no permission is no
  // failure for root, who runs these tests in some places).
  enum class Kind { Unreadable, Folder, Garbage };
  struct Case {
    Kind kind;
    std::string error_start;
    bool desktop_moves;
  };
  const Case cases[] = {
      {Kind::Unreadable, "reading " + file.string() + ": Too many levels of symbolic links", false},
      {Kind::Folder, "reading " + file.string() + ": Is a directory", false},
      {Kind::Garbage, "parsing " + file.string() + ": ", true},
  };
  auto aside = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(paths::config_dir())) {
      n += e.path().filename().string().starts_with("profiles.json.bad-");
    }
    return n;
  };
  for (const Case& c : cases) {
    fs::remove_all(paths::config_dir());
    ASSERT_TRUE(paths::create_config_dir_for(file));
    if (c.kind == Kind::Folder) fs::create_directory(file);
    if (c.kind == Kind::Unreadable) fs::create_symlink(file.filename(), file);
    if (c.kind == Kind::Garbage) ASSERT_TRUE(platform::replace_file(file, std::string("\x93\x01{[zz", 6)));
    Result<ProfileList> read = read_profiles();
    ASSERT_FALSE(read) << c.error_start;
    EXPECT_EQ(read.error().full().substr(0, c.error_start.size()), c.error_start);
    EXPECT_TRUE(fs::is_symlink(file) || fs::exists(file)) << c.error_start;
    EXPECT_EQ(aside(), 0) << c.error_start;

    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_profiles().empty());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(fs::is_symlink(file) || fs::exists(file), !c.desktop_moves) << c.error_start;
    EXPECT_EQ(aside(), c.desktop_moves ? 1 : 0) << c.error_start;
  }
}

TEST_F(ProfilesStore, UnparsableCasesGiveAnEmptyList) {
  ASSERT_TRUE(paths::create_config_dir_for(paths::config_file("profiles.json")));
  const char* cases[] = {
      "[{\"name\":\"n\",\"endpoint\":\"e\",\"region\":\"r\"}]",
      "[{\"name\":\"n\",\"endpoint\":\"e\",\"region\":\"r\",\"bucket\":\"b\",\"root\":null}]",
      "[{\"name\":\"n\",\"endpoint\":\"e\",\"region\":\"r\",\"bucket\":\"b\",\"shared_thumbnails\":\"true\"}]",
      "[] x",
      "{}",
  };
  for (const char* c : cases) {
    ASSERT_TRUE(platform::replace_file(paths::config_file("profiles.json"), c));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(load_profiles().empty()) << c;
    testing::internal::GetCapturedStderr();
  }
  ASSERT_TRUE(platform::replace_file(paths::config_file("profiles.json"), " [ ] \r\n"));
  EXPECT_TRUE(load_profiles().empty());
  EXPECT_TRUE(fs::exists(paths::config_file("profiles.json")));  // fine files stay
}

}  // namespace
}  // namespace orvo::profiles
