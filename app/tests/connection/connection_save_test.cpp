// Storing the connection list through the persistence writer into
// profiles.json, the state file and the real Secret Service, and the
// dialog's connection test against moto, s3rver, a closed port and a
// socket that takes the connection and never answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "connection/fixture.h"
#include "connection/save.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "profiles/profiles.h"
#include "support/s3_server.h"
#include "support/shell_window.h"

namespace orvo::connection {
namespace {

namespace fs = std::filesystem;
using test_support::Field;
using test_support::Fixture;

// A loopback port whose connections the kernel completes into the listen
// queue; no byte is ever read or written.
struct SilentEndpoint {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::string url;
  SilentEndpoint() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), n), 0);
    EXPECT_EQ(::listen(fd, 64), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n), 0);
    url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  }
  ~SilentEndpoint() { ::close(fd); }
};

struct Pane : workspace_model::BrowserPane {
  void focus() override {}
  void reveal(const std::string&) override {}
};

std::string profiles_text() { return platform::read_file(paths::config_file("profiles.json")).value_or(""); }

std::size_t key_entries() {
  auto names = platform::secrets::find(paths::config_dir().string());
  EXPECT_TRUE(names) << names.error().full();
  return names ? names->size() : 0;
}

// Two saved moto connections, loaded by the workspace with their keys.
struct SavedFixture {
  bool prepared = (::setenv("XDG_CONFIG_HOME", orvo::test::fresh_dir("config").c_str(), 1), true);
  profiles::ProfileList list = orvo::test::save_moto_profiles(2);
  Fixture s{false};
  std::vector<std::string> connects;
  SavedFixture() {
    workspace_model::neighbours().connect_and_open = [this](workspace_model::ConnectRequest r) {
      connects.push_back(std::to_string(r.id) + " " + r.profile.bucket);
      return ui::UiTask();
    };
  }
  ~SavedFixture() { workspace_model::neighbours() = {}; }
  std::uint64_t id(std::size_t i) const { return s.ws->state.connections[i].id; }
  void fill_new(const std::string& bucket) {
    const auto& m = orvo::test::moto();
    s.open();
    s.type(Field::Name, "fresh");
    s.type(Field::Endpoint, m.endpoint);
    s.type(Field::Bucket, bucket);
    s.type(Field::AccessKeyId, m.access_key);
    s.type(Field::SecretAccessKey, m.secret_key);
  }
  // Keys may reach the credential store only.
  void expect_no_keys_outside() {
    const auto& m = orvo::test::moto();
    const std::string texts[] = {profiles_text(),
                                 platform::read_file(paths::config_file(state::kFileName)).value_or(""),
                                 *s.ws->status};
    for (const std::string* text = texts; text != texts + 3; ++text) {
      EXPECT_EQ(text->find(m.secret_key), std::string::npos) << *text;
      EXPECT_EQ(text->find(m.access_key), std::string::npos) << *text;
    }
  }
};

TEST(ConnectionSave, NewUnchangedAndEditedConnections) {
  SavedFixture f;
  auto& s = f.s;
  ASSERT_EQ(s.ws->profiles, f.list);
  const std::size_t entries = key_entries();

  // A new connection is appended, gets the next id and its own entry.
  f.fill_new(orvo::test::fresh_bucket(orvo::test::moto()));
  const auto new_id = s.form().connection_id;
  submit(*s.ws, false, nullptr);
  EXPECT_TRUE(s.ws->saving);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_FALSE(s.ws->dialog);
  EXPECT_EQ(*s.ws->status, kSaved);
  ASSERT_EQ(s.ws->profiles.size(), 3u);
  EXPECT_EQ(s.ws->state.connections[2].id, new_id);
  EXPECT_EQ(profiles::load_profiles(), s.ws->profiles);
  EXPECT_EQ(orvo::test::read_state_file(), s.ws->state);
  EXPECT_EQ(key_entries(), entries + 1);
  f.expect_no_keys_outside();

  // An unchanged form still writes both files.
  fs::remove(paths::config_file("profiles.json"));
  fs::remove(paths::config_file(state::kFileName));
  s.open(1);
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_FALSE(s.ws->dialog);
  EXPECT_EQ(*s.ws->status, kSaved);
  EXPECT_EQ(profiles::load_profiles(), s.ws->profiles);
  EXPECT_EQ(orvo::test::read_state_file(), s.ws->state);

  // An edited bucket keeps the id and last use; its browser goes.
  s.ws->state.connections[0].last_used = 1234;
  s.ws->browsers.push_back({f.id(0), std::make_shared<Pane>()});
  s.ws->browsers.push_back({f.id(1), std::make_shared<Pane>()});
  const auto id0 = f.id(0);
  const std::string bucket = orvo::test::fresh_bucket(orvo::test::moto());
  s.open(0);
  s.type(Field::Bucket, bucket);
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_EQ(f.id(0), id0);
  EXPECT_EQ(s.ws->state.connections[0].last_used, 1234u);
  EXPECT_EQ(s.ws->state.connections[0].ns, profiles::storage_identity(s.ws->profiles[0]));
  EXPECT_EQ(s.ws->profiles[0].bucket, bucket);
  ASSERT_EQ(s.ws->browsers.size(), 1u);
  EXPECT_EQ(s.ws->browsers[0].id, f.id(1));
  EXPECT_EQ(orvo::test::read_state_file(), s.ws->state);
}

TEST(ConnectionSave, SaveAndConnectOpensTheSavedConnection) {
  SavedFixture f;
  auto& s = f.s;
  f.fill_new(orvo::test::fresh_bucket(orvo::test::moto()));
  const std::string bucket = s.text(Field::Bucket);
  submit(*s.ws, true, nullptr);
  ASSERT_TRUE(s.wait_saved());
  ASSERT_EQ(s.ws->profiles.size(), 3u);
  EXPECT_EQ(s.ws->selection, f.id(2));
  EXPECT_EQ(f.connects, (std::vector<std::string>{std::to_string(f.id(2)) + " " + bucket}));

  f.connects.clear();
  s.open(1);
  s.key(Field::Root, true);  // Enter saves and connects
  ASSERT_TRUE(s.wait_saved());
  EXPECT_EQ(s.ws->selection, f.id(1));
  EXPECT_EQ(f.connects, (std::vector<std::string>{std::to_string(f.id(1)) + " " + f.list[1].bucket}));
}

TEST(ConnectionSave, AFailedWriteKeepsTheDialogAndARetryWorks) {
  SavedFixture f;
  auto& s = f.s;
  const auto before = s.ws->profiles;
  const auto state_before = s.ws->state;
  const fs::path dir = paths::config_dir();
  const fs::path aside = dir.string() + ".aside";
  fs::rename(dir, aside);
  std::ofstream(dir) << "not a folder";
  ASSERT_TRUE(fs::is_regular_file(dir));

  f.fill_new("bkt-retry");
  submit(*s.ws, false, nullptr);
  // A second submit while the first is stored only redraws.
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  ASSERT_TRUE(s.ws->dialog);
  // In Chinese, the folder named whole, the system's reason kept.
  EXPECT_TRUE(s.form().message.starts_with("保存失败：无法创建配置文件夹“" + dir.string() + "”，"))
      << s.form().message;
  EXPECT_EQ(s.form().message.find("creating"), std::string::npos) << s.form().message;
  EXPECT_NE(s.form().message.find("（"), std::string::npos) << s.form().message;
  EXPECT_EQ(*s.ws->status, s.form().message);
  EXPECT_EQ(s.text(Field::Bucket), "bkt-retry");
  EXPECT_EQ(s.ws->profiles, before);
  EXPECT_EQ(s.ws->state, state_before);
  f.expect_no_keys_outside();

  fs::remove(dir);
  fs::rename(aside, dir);
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_FALSE(s.ws->dialog);
  EXPECT_EQ(*s.ws->status, kSaved);
  ASSERT_EQ(s.ws->profiles.size(), 3u);  // one store only
  EXPECT_EQ(profiles::load_profiles(), s.ws->profiles);
}

TEST(ConnectionSave, WhatProfilesJsonHoldsTheWorkspaceHolds) {
  SavedFixture f;
  auto& s = f.s;
  // The state file cannot be replaced; profiles.json can.
  const fs::path state_path = paths::config_file(state::kFileName);
  fs::remove(state_path);
  fs::create_directories(state_path / "blocker");
  f.fill_new("bkt-half");
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  ASSERT_TRUE(s.ws->dialog);
  EXPECT_EQ(s.form().message, "保存失败：无法写入“" + state_path.string() + "”，是一个文件夹（Is a directory）");
  ASSERT_EQ(s.ws->profiles.size(), 3u);
  EXPECT_EQ(profiles::load_profiles(), s.ws->profiles);
  // The form now edits what was written: a retry does not add it twice.
  EXPECT_TRUE(s.form().editing);
  EXPECT_EQ(s.form().connection_id, f.id(2));

  fs::remove_all(state_path);
  submit(*s.ws, false, nullptr);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_EQ(*s.ws->status, kSaved);
  ASSERT_EQ(s.ws->profiles.size(), 3u);
  EXPECT_EQ(orvo::test::read_state_file(), s.ws->state);
}

TEST(ConnectionSave, CopiesDeletionsAndMovesCarryTheirRecords) {
  SavedFixture f;
  auto& s = f.s;
  const std::size_t entries = key_entries();
  const auto id0 = f.id(0);
  const auto id1 = f.id(1);

  auto copy = with_copy({s.ws->profiles, s.ws->state}, id0);
  ASSERT_TRUE(copy);
  save_profiles(*s.ws, std::move(*copy), false, std::nullopt, nullptr);
  ASSERT_TRUE(s.wait_saved());
  ASSERT_EQ(s.ws->profiles.size(), 3u);
  EXPECT_EQ(s.ws->profiles[2].name, f.list[0].name + " 副本");
  const auto copy_id = f.id(2);
  EXPECT_EQ(copy_id, s.ws->state.next_id);
  EXPECT_NE(copy_id, id0);
  EXPECT_EQ(key_entries(), entries + 1);  // its own entry
  EXPECT_EQ(*s.ws->status, kSaved);

  // Two profiles of one identity keep their own ids through a move.
  s.ws->state.connections[0].last_used = 11;
  s.ws->state.connections[2].last_used = 33;
  auto move = moved({s.ws->profiles, s.ws->state}, 2, 0);
  ASSERT_TRUE(move);
  save_profiles(*s.ws, std::move(*move), false, std::nullopt, nullptr);
  ASSERT_TRUE(s.wait_saved());
  EXPECT_EQ(f.id(0), copy_id);
  EXPECT_EQ(s.ws->state.connections[0].last_used, 33u);
  EXPECT_EQ(f.id(1), id0);
  EXPECT_EQ(s.ws->state.connections[1].last_used, 11u);

  // Deleting the original leaves the copy its id and keys; a selected,
  // opened connection that goes takes its browser and the selection along.
  s.ws->browsers.push_back({id0, std::make_shared<Pane>()});
  s.ws->selection = id0;
  auto gone = without_connection({s.ws->profiles, s.ws->state}, id0);
  ASSERT_TRUE(gone);
  save_profiles(*s.ws, std::move(*gone), false, std::nullopt, nullptr);
  ASSERT_TRUE(s.wait_saved());
  ASSERT_EQ(s.ws->profiles.size(), 2u);
  EXPECT_EQ(f.id(0), copy_id);
  EXPECT_EQ(f.id(1), id1);
  EXPECT_TRUE(s.ws->browsers.empty());
  EXPECT_FALSE(s.ws->selection);
  EXPECT_EQ(key_entries(), entries);
  const auto on_disk = profiles::load_profiles();
  ASSERT_EQ(on_disk.size(), 2u);
  EXPECT_EQ(on_disk[0].secret_access_key, orvo::test::moto().secret_key);
  EXPECT_EQ(on_disk[0].name, f.list[0].name + " 副本");
  EXPECT_EQ(orvo::test::read_state_file(), s.ws->state);

  EXPECT_FALSE(with_copy({s.ws->profiles, s.ws->state}, 999));
  EXPECT_FALSE(without_connection({s.ws->profiles, s.ws->state}, 999));
  EXPECT_FALSE(moved({s.ws->profiles, s.ws->state}, 0, 5));
  // Dropped without a word while a save runs.
  s.ws->saving = true;
  s.ws->set_status("x");
  save_profiles(*s.ws, current_list({s.ws->profiles, s.ws->state}), false, std::nullopt, nullptr);
  EXPECT_EQ(*s.ws->status, "x");
  s.ws->saving = false;
}

TEST(ConnectionTest, OutcomesInTheNote) {
  SavedFixture f;
  auto& s = f.s;
  const std::string text_before = profiles_text();
  const auto& s3rver = orvo::test::s3rver();
  const std::string signed_bucket = orvo::test::fresh_bucket(s3rver);
  const std::string moto_bucket = f.list[0].bucket;

  const SilentEndpoint silent;
  struct Case {
    const char* what;
    std::string endpoint;
    std::string bucket;
    std::string secret;
    bool ok;
    std::string note;  // the failure's whole note, where it is fixed
  };
  const auto& m = orvo::test::moto();
  const Case cases[] = {
      {"an empty bucket", m.endpoint, moto_bucket, m.secret_key, true, ""},
      {"a missing bucket", m.endpoint, moto_bucket + "-missing", m.secret_key, false,
       "连接失败：存储桶不存在（NoSuchBucket）"},
      {"wrong keys", s3rver.endpoint, signed_bucket, "wrong-secret-for-s3rver", false, ""},
      {"an unreachable endpoint", "http://127.0.0.1:9", moto_bucket, m.secret_key, false,
       "连接失败：无法连接到服务器（连接被拒绝）"},
      // Given up on within the test's own bound, not the transfers' minutes.
      {"an endpoint that never answers", silent.url, moto_bucket, m.secret_key, false,
       "连接失败：“" + silent.url + "”在 14 秒内没有应答"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.fill_new(c.bucket);
    s.type(Field::Endpoint, c.endpoint);
    s.type(Field::SecretAccessKey, c.secret);
    on_test_clicked(*s.ws);
    EXPECT_TRUE(s.form().testing);
    EXPECT_EQ(s.form().message, kNoteTesting);
    ASSERT_TRUE(s.wait_tested());
    const std::string note = s.form().message;
    if (c.ok) {
      EXPECT_EQ(note, kNoteTestPassed);
    } else {
      EXPECT_TRUE(note.starts_with(kNoteTestFailed)) << note;
      EXPECT_GT(note.size(), kNoteTestFailed.size());
      if (!c.note.empty()) EXPECT_EQ(note, c.note);
      EXPECT_EQ(note.find(c.secret), std::string::npos) << note;
      EXPECT_EQ(note.find("Signature="), std::string::npos) << note;
    }
  }
  EXPECT_EQ(profiles_text(), text_before);
  EXPECT_EQ(s.ws->profiles, f.list);

  // An empty bucket marks the field and runs no test.
  f.fill_new("");
  on_test_clicked(*s.ws);
  EXPECT_FALSE(s.form().testing);
  EXPECT_EQ(s.form().message, kNoteFixMarks);

  // Pressed twice: only the second outcome shows.
  f.fill_new(moto_bucket + "-missing");
  on_test_clicked(*s.ws);
  s.type(Field::Bucket, moto_bucket);
  on_test_clicked(*s.ws);
  ASSERT_TRUE(s.wait_tested());
  QTest::qWait(1500);
  EXPECT_EQ(s.form().message, kNoteTestPassed);

  // Closed before the outcome: nothing on reopening.
  f.fill_new(moto_bucket);
  on_test_clicked(*s.ws);
  close(*s.ws);
  s.open();
  QTest::qWait(1500);
  EXPECT_EQ(s.form().message, "");
  EXPECT_FALSE(s.form().testing);
}

}  // namespace
}  // namespace orvo::connection
