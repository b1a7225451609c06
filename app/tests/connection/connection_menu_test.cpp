// The connection menu's edit, copy and delete and the provider list, against
// real files and the real Secret Service; the deletion prompt is answered
// through the recorded prompts.

#include <gtest/gtest.h>

#include <QProcess>

#include "connection/fixture.h"
#include "framework/prompt.h"
#include "menus/connection_menu.h"
#include "paths/paths.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "profiles/profiles.h"
#include "support/shell_window.h"

namespace orvo::menus {
namespace {

using connection::test_support::Fixture;
using workspace_model::PopupRequest;

std::size_t key_entries() {
  auto names = platform::secrets::find(paths::config_dir().string());
  EXPECT_TRUE(names) << names.error().full();
  return names ? names->size() : 0;
}

struct Saved {
  bool prepared = (::setenv("XDG_CONFIG_HOME", orvo::test::fresh_dir("config").c_str(), 1), true);
  profiles::ProfileList list = orvo::test::save_moto_profiles(3);
  Fixture s{false};
  ui::ScopedRecordedPrompts prompts;
  QWidget window;

  std::uint64_t id(std::size_t i) const { return s.ws->state.connections[i].id; }
  void choose(std::uint64_t id, std::size_t n) { on_connection_menu(*s.ws, PopupRequest{5, 0, id}, n, &window); }
};

TEST(ConnectionMenu, EditCopyAndDelete) {
  Saved f;
  auto& ws = *f.s.ws;
  ASSERT_EQ(ws.profiles.size(), 3u);
  const std::size_t entries = key_entries();
  EXPECT_EQ(popup_items_for(ws, PopupRequest{5, 0, f.id(0)}).size(), 5u);

  // 编辑 opens the dialog on that connection.
  f.choose(f.id(1), 1);
  ASSERT_TRUE(ws.dialog);
  EXPECT_TRUE(ws.dialog->editing);
  EXPECT_EQ(ws.dialog->connection_id, f.id(1));
  EXPECT_EQ(f.s.text(connection::ConnectionField::Bucket), f.list[1].bucket);
  connection::close(ws);

  // 复制 appends "{} 副本" with its own id and credential entry; the
  // selection stays.
  ws.selection = f.id(0);
  f.choose(f.id(1), 2);
  ASSERT_TRUE(f.s.wait_saved());
  ASSERT_EQ(ws.profiles.size(), 4u);
  EXPECT_EQ(ws.profiles[3].name, f.list[1].name + " 副本");
  EXPECT_EQ(ws.profiles[3].bucket, f.list[1].bucket);
  EXPECT_NE(f.id(3), f.id(1));
  EXPECT_EQ(ws.selection, f.id(0));
  EXPECT_EQ(key_entries(), entries + 1);
  EXPECT_EQ(profiles::load_profiles(), ws.profiles);

  // 删除 asks first, naming the connection the menu was opened on, not the
  // selected one; 取消 and a closed prompt keep everything.
  const auto copy_id = f.id(3);
  const auto original_id = f.id(1);
  for (bool close : {false, true}) {
    f.choose(original_id, 4);
    ASSERT_EQ(f.prompts.shown.size(), close ? 2u : 1u);
    const auto& shown = f.prompts.shown.back();
    EXPECT_EQ(shown.window, &f.window);
    EXPECT_EQ(shown.request.level, ui::PromptLevel::Warning);
    EXPECT_EQ(shown.request.message, "删除连接“" + profiles::display_name(f.list[1]) + "”？");
    EXPECT_EQ(shown.request.detail, "保存的密钥会一并从这台电脑移除。存储桶和对象不受影响。");
    EXPECT_EQ(shown.request.answers, (std::vector<std::string>{"删除", "取消"}));
    EXPECT_EQ(shown.request.default_answer, 1u);
    close ? f.prompts.close() : f.prompts.answer(1);
    QTest::qWait(50);
    EXPECT_FALSE(ws.saving);
    EXPECT_EQ(ws.profiles.size(), 4u);
  }

  // 删除 then 删除: gone from the list, both files and the store; its
  // duplicate keeps its id and its keys.
  ws.selection = original_id;
  f.choose(original_id, 4);
  f.prompts.answer(0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ws.saving; }));
  ASSERT_TRUE(f.s.wait_saved());
  ASSERT_EQ(ws.profiles.size(), 3u);
  EXPECT_FALSE(ws.selection);
  for (const auto& c : ws.state.connections) EXPECT_NE(c.id, original_id);
  EXPECT_EQ(ws.state.connections[2].id, copy_id);
  EXPECT_EQ(orvo::test::read_state_file(), ws.state);
  const auto on_disk = profiles::load_profiles();
  EXPECT_EQ(on_disk, ws.profiles);
  ASSERT_EQ(on_disk.size(), 3u);
  EXPECT_EQ(on_disk[2].name, f.list[1].name + " 副本");
  EXPECT_EQ(on_disk[2].secret_access_key, orvo::test::moto().secret_key);
  EXPECT_EQ(key_entries(), entries);

  // An id that has gone does nothing.
  f.choose(original_id, 1);
  EXPECT_FALSE(ws.dialog);
  f.choose(original_id, 4);
  EXPECT_EQ(f.prompts.shown.size(), 3u);
}

// The deletion in a program without the Secret Service, over this
// folder: it fails, and every stored key stays.
TEST(ConnectionMenu, ADeleteWithoutTheStoreKeepsTheKeys) {
  Saved f;
  const std::size_t entries = key_entries();
  ASSERT_EQ(entries, 3u);
  const std::string before = platform::read_file(paths::config_file("profiles.json")).value_or("");
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ORVO_DELETE_CONFIG_HOME", QString::fromStdString(paths::config_dir().parent_path().string()));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QString::fromStdString(test::build_file(ORVO_WITHOUT_STORE_TEST)),
              {"--gtest_also_run_disabled_tests", "--gtest_filter=ConnectionSaveWithoutStore.DISABLED_DeleteFails"});
  ASSERT_TRUE(child.waitForFinished(120000));
  const std::string output = child.readAll().toStdString();
  EXPECT_EQ(child.exitCode(), 0) << output;
  // It ran, and ran the deletion.
  EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
  EXPECT_EQ(key_entries(), entries);
  EXPECT_EQ(platform::read_file(paths::config_file("profiles.json")).value_or(""), before);
  EXPECT_EQ(profiles::load_profiles(), f.list);
}

TEST(ConnectionMenu, TheProviderList) {
  Saved f;
  auto& ws = *f.s.ws;
  // Without a dialog: the list still opens (on "自定义"); a pick does nothing.
  auto items = popup_items_for(ws, PopupRequest{6, 0, 0});
  ASSERT_EQ(items.size(), 22u);
  EXPECT_TRUE(items[0].ticked);
  on_connection_menu(ws, PopupRequest{6, 0, 0}, 5, &f.window);
  EXPECT_FALSE(ws.dialog);

  f.s.open();
  struct Case {
    std::size_t pick;
    std::optional<std::string> provider;
    std::size_t ticked;
  };
  const Case cases[] = {{5, "tencent", 5}, {1, "aws", 1}, {21, "rustfs", 21}, {0, std::nullopt, 0},
                        {2, "r2", 2},      {22, std::nullopt, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    on_connection_menu(ws, PopupRequest{6, 0, 0}, c.pick, &f.window);
    EXPECT_EQ(ws.dialog->provider, c.provider);
    items = popup_items_for(ws, PopupRequest{6, 0, 0});
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].ticked, i == c.ticked) << i;
  }
  EXPECT_EQ(items[5].label, "腾讯云 COS");
  // Only the exact id finds its entry.
  ws.dialog->provider = "AWS";
  EXPECT_EQ(connection::provider_names(ws.dialog.get()).current, 0u);
  ws.dialog->provider.reset();
  // While a save runs a pick only closes the list.
  ws.saving = true;
  on_connection_menu(ws, PopupRequest{6, 0, 0}, 5, &f.window);
  EXPECT_FALSE(ws.dialog->provider);
  ws.saving = false;
}

}  // namespace
}  // namespace orvo::menus
