// The agent pages over a settings view filled directly (no window): the
// handlers behind their controls, found by id, the save button's states,
// the requests they emit and the delete prompt.

#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QTest>

#include "framework/prompt.h"
#include "settings/button.h"
#include "settings/host/handlers.h"
#include "settings/host/limits.h"
#include "settings/host/pages.h"
#include "settings/view.h"
#include "support/qt_app.h"

namespace orvo::settings {
namespace {

using host::kKiB;
using host::kMiB;

// The endpoint is the same for each connection built here, so tests tell connections apart by name
// and bucket alone.
profiles::Profile connection(std::string name, std::string bucket) {
  profiles::Profile p;
  p.name = std::move(name);
  p.bucket = std::move(bucket);
  p.endpoint = "https://s3.example.com";
  return p;
}

// Builds a workspace as agent.json would hold it, with limits left at their defaults. Its mounts
// name connection 甲, so a profile list without exactly one 甲 gives them a problem. Prefixes count
// up from p0: {"a", "b"} gives a with p0 and b with p1.
agent_config::Workspace stored(std::string name, std::vector<std::string> mounts) {
  agent_config::Workspace w;
  w.name = std::move(name);
  int i = 0;
  for (auto& m : mounts) w.mounts.push_back({std::move(m), "甲", "", "p" + std::to_string(i++), {}});
  return w;
}

// Member order matters. The application and the page handlers must exist before the view and the
// root widget are constructed. The subscription comes after the vector it pushes into, so it is
// destroyed first and cannot write to a dead vector. The widgets under root also go before the
// view handle they were rendered from.
struct Pages {
  bool app = (orvo::test::qt_app(), host::install_agent_pages(), true);
  ui::Handle<SettingsView> handle = SettingsView::create(theme::current_theme());
  SettingsView& v = *handle;
  QWidget root;
  QWidget* workspace_page = nullptr;
  QWidget* limits_page = nullptr;
  std::vector<HostRequest> requests;
  ui::Subscription sub = v.subscribe([this](const HostRequest& r) { requests.push_back(r); });

  explicit Pages(std::vector<agent_config::Workspace> ws = {stored("甲区", {"a", "b"}), stored("乙区", {"c"})},
                 profiles::ProfileList profiles = {connection("甲", "b1"), connection("乙", "b2")}) {
    // The view is filled before the pages are rendered, so their first drawing already shows forms
    // instead of the loading state.
    ui::update(v, [&](SettingsView& s) {
      s.loading = false;
      set_workspaces(s, ws, std::move(profiles));
    });
    auto* col = new QVBoxLayout(&root);
    workspace_page = host::render_agent_pages(v, "工作区");
    limits_page = host::render_agent_pages(v, "限额");
    // Adding a page to the layout makes it a child of root. That is what lets find() reach both
    // pages with one search, and root deletes them.
    col->addWidget(workspace_page);
    col->addWidget(limits_page);
    root.resize(700, 900);
    root.show();
  }
  // Runs before any member is destroyed, so events still queued are delivered while the view and
  // the widgets exist.
  ~Pages() { QApplication::processEvents(); }

  // Gives null when nothing has the id; tests rely on that to check that a control is absent.
  template <typename T = QWidget>
  T* find(const QString& id) const {
    return root.findChild<T*>(id);
  }
  QWidget* button(const QString& key) const { return find("settings-button-" + key); }
  // A failed ASSERT leaves this helper but not the calling test, which goes on with its next line.
  // The button is looked up on each call because a redraw may have replaced it. Events are
  // processed afterwards so that queued work is done before the caller checks anything.
  void click(const QString& key) {
    QWidget* b = button(key);
    ASSERT_TRUE(b) << key.toStdString();
    ASSERT_TRUE(b->isEnabled()) << key.toStdString() << " " << ::testing::PrintToString(problems());
    b->show();
    QTest::mouseClick(b, Qt::LeftButton);
    QApplication::processEvents();
  }
  // Replaces the whole text through the input itself, so the page's own change handler has to
  // carry it into the form. The input must already exist; ids without one need ensure_input first.
  // No events are processed here, so checks right after a call show that form and buttons follow
  // at once.
  void type(std::string_view id, std::string_view text) {
    auto input = input_by_id(v, id);
    ASSERT_TRUE(input) << id;
    ui::update(*input, [&](text_input::TextInput& i) { i.replace_range(0, i.text().size(), text, false, false); });
  }
  // Changes the view without going through a control. Handlers can thus be called even while their
  // button is disabled, which click() would refuse.
  void act(const std::function<void(SettingsView&)>& f) {
    ui::update(v, [&](SettingsView& s) {
      f(s);
      s.notify();
    });
    QApplication::processEvents();
  }
  // Throws when nothing is selected, as with an empty list or a selection past its end, so such
  // tests must read the view directly.
  WorkspaceForm& form() { return v.forms.at(v.selected); }
  // An absent list and a list without labels both come back empty.
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    if (auto* list = find("workspace-problems")) {
      for (auto* l : list->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
    }
    return out;
  }
};

TEST(AgentWorkspacePage, SaveButtonFollowsEditsAndProblems) {
  Pages p;
  QWidget* save = p.button("save-workspace");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->accessibleName(), "已保存");
  EXPECT_FALSE(save->isEnabled());
  EXPECT_TRUE(p.problems().empty());

  p.type("workspace-name", "甲区 新");
  EXPECT_EQ(p.form().name, "甲区 新");
  // Fetched again instead of reusing the pointer, so the check holds whether the button was
  // changed in place or rebuilt.
  save = p.button("save-workspace");
  EXPECT_EQ(save->accessibleName(), "保存");
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(p.button("workspace-0")->accessibleName(), "甲区 新");

  // A duplicate of the other workspace once trimmed: listed, not saveable.
  p.type("workspace-name", " 乙区\u3000");
  // The ideographic space U+3000 is trimmed like an ordinary one, and the message quotes the
  // trimmed name.
  EXPECT_EQ(p.problems(), std::vector<std::string>{"已有名为「乙区」的工作区"});
  // Caption and enabled state are separate: the caption says the form differs from what is stored,
  // the enabled state that it can be saved. Here the first holds without the second.
  EXPECT_EQ(p.button("save-workspace")->accessibleName(), "保存");
  EXPECT_FALSE(p.button("save-workspace")->isEnabled());
  // The handler checks again and shows the first problem.
  p.act([](SettingsView& s) { host::on_save_workspace(s); });
  EXPECT_EQ(p.v.form_error, "已有名为「乙区」的工作区");
  EXPECT_TRUE(p.requests.empty());
  // Typing clears the line; blanks alone do not make it changed.
  p.type("workspace-name", "  甲区 ");
  EXPECT_FALSE(p.v.form_error);
  EXPECT_EQ(p.button("save-workspace")->accessibleName(), "已保存");
  // The list button shows the name as typed, blanks included. A name of nothing but blanks gets
  // the placeholder instead, as the next edit shows.
  EXPECT_EQ(p.button("workspace-0")->accessibleName(), "  甲区 ");
  p.type("workspace-name", "\u3000");
  EXPECT_EQ(p.button("workspace-0")->accessibleName(), "未命名");
}

// Renamed in place, the list button must still fit its label and the list
// make room for it.
TEST(AgentWorkspacePage, RenamedListButtonFitsItsLabel) {
  Pages p;
  const QString longer = "甲区 一个长得多的名字";
  p.type("workspace-name", longer.toStdString());
  QApplication::processEvents();
  QWidget* renamed = p.button("workspace-0");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->accessibleName(), longer);
  // Built with the long label from the start and never put in a layout, so its width is what the
  // label alone asks for. The renamed button must reach the same width.
  std::unique_ptr<QWidget> fresh(settings_button(p.v, "probe", longer, [](SettingsView&) {}));
  EXPECT_EQ(renamed->width(), fresh->width());
  QWidget* next = p.button("workspace-1");
  ASSERT_TRUE(next);
  EXPECT_FALSE(renamed->geometry().intersects(next->geometry()));
}

TEST(AgentWorkspacePage, SaveEmitsTheTrimmedWorkspaceAndPreviousName) {
  Pages p;
  // Trims back to the stored name, so the request must not count as a rename and carries no
  // previous name.
  p.type("workspace-name", " 甲区 ");
  p.type("mount-1-name", " a2 ");
  p.type("mount-1-bucket", "  bk ");
  p.type("mount-1-prefix", " /x/ ");
  p.type("limit-max-read", " 512 ");
  // One step from the initial read-only mode, which gives Write.
  p.click("mode-1");
  p.click("save-workspace");
  ASSERT_EQ(p.requests.size(), 1u);
  auto save = std::get<SaveWorkspace>(p.requests[0]);
  EXPECT_FALSE(save.previous_name);
  EXPECT_EQ(save.workspace.name, "甲区");
  EXPECT_EQ(save.workspace.mounts[0],
            (agent_config::MountConfig{"a2", "甲", "bk", "/x/", agent_config::MountMode::Write}));
  // The field's unit is KiB, so " 512 " becomes 512 * 1024 = 524288 bytes.
  EXPECT_EQ(save.workspace.limits.max_read_bytes, 512 * kKiB);
  EXPECT_EQ(p.v.forms.size(), 2u);  // the list changes when the result comes

  p.type("workspace-name", "改名");
  p.click("save-workspace");
  ASSERT_EQ(p.requests.size(), 2u);
  // The first save has had no result yet, so the form still counts as stored under 甲区, and that is
  // the name the request must replace.
  EXPECT_EQ(std::get<SaveWorkspace>(p.requests[1]).previous_name, "甲区");

  p.click("add-workspace");
  EXPECT_FALSE(p.button("save-workspace")->isEnabled());
  // Calls the handler past the disabled button. The new form's mount has neither name nor
  // connection, and the missing name is the problem reported first.
  p.act([](SettingsView& s) { host::on_save_workspace(s); });
  EXPECT_EQ(p.v.form_error, "挂载名称不能为空");
  // The new mount has no connection chosen yet: nothing is saved.
  EXPECT_EQ(p.requests.size(), 2u);
  p.act([](SettingsView& s) { host::on_mount_connection_choice(s, s.forms.back().mounts[0].id, "乙", "b2"); });
  // The new mount's id is read from the form because ids come from a counter and do not follow the
  // mount's position.
  p.type("mount-" + std::to_string(p.form().mounts[0].id) + "-name", "m");
  p.click("save-workspace");
  ASSERT_EQ(p.requests.size(), 3u);
  EXPECT_FALSE(std::get<SaveWorkspace>(p.requests[2]).previous_name);
  // Nobody typed this bucket: choosing the connection filled it in.
  EXPECT_EQ(std::get<SaveWorkspace>(p.requests[2]).workspace.mounts[0].bucket, "b2");
}

TEST(AgentWorkspacePage, AddedNamesAndSelection) {
  Pages p({}, {});
  EXPECT_FALSE(p.find("workspace-name"));
  bool empty_caption = false;
  for (auto* l : p.workspace_page->findChildren<QLabel*>()) empty_caption |= l->text() == "还没有工作区";
  EXPECT_TRUE(empty_caption);
  EXPECT_TRUE(p.button("add-workspace"));
  EXPECT_FALSE(p.button("save-workspace"));

  p.click("add-workspace");
  p.click("add-workspace");
  // Takes a name the numbering will reach later. With two forms the next add tries 3, which is
  // free; with three it tries 4, finds it taken here and moves on to 5. The freed number 1 is not
  // used again.
  p.act([](SettingsView& s) { s.forms[0].name = "工作区 4"; });
  p.click("add-workspace");
  p.click("add-workspace");
  std::vector<std::string> names;
  for (const auto& f : p.v.forms) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"工作区 4", "工作区 2", "工作区 3", "工作区 5"}));
  EXPECT_EQ(p.v.selected, 3u);
  EXPECT_EQ(p.form().mounts.size(), 1u);
  // The counter holds the last id handed out, not the next free one.
  EXPECT_EQ(p.form().mounts[0].id, p.v.next_mount_id);
  EXPECT_EQ(p.form().limits, host::limits_to_fields(host::default_limits()));
  EXPECT_TRUE(input_by_id(p.v, "mount-" + std::to_string(p.v.next_mount_id) + "-prefix"));
  EXPECT_EQ(input_by_id(p.v, "workspace-name")->text(), "工作区 5");
  // A form that was never stored counts as changed even before the first edit.
  EXPECT_EQ(p.button("save-workspace")->accessibleName(), "保存");

  // Each workspace keeps its own texts.
  p.type("workspace-name", "五");
  p.type("limit-rm", "77");
  // Leaves an open picker, an error and a restore conflict behind, so that the switch to another
  // workspace has something to clear.
  p.act([](SettingsView& s) {
    s.open_picker = 3;
    s.form_error = "x";
    s.restore_conflict = RestoreConflict{{{"a", "b"}}};
  });
  p.click("workspace-1");
  EXPECT_FALSE(p.v.open_picker);
  EXPECT_FALSE(p.v.form_error);
  EXPECT_FALSE(p.v.restore_conflict);
  EXPECT_EQ(input_by_id(p.v, "workspace-name")->text(), "工作区 2");
  // The default, not 77: the edit belonged to the form that was selected when it was typed.
  EXPECT_EQ(input_by_id(p.v, "limit-rm")->text(), "1000");
  p.click("workspace-3");
  EXPECT_EQ(input_by_id(p.v, "workspace-name")->text(), "五");
  EXPECT_EQ(input_by_id(p.v, "limit-rm")->text(), "77");
}

TEST(AgentWorkspacePage, InputEventsWriteOnlyTheSelectedFormsMount) {
  Pages p;
  const WorkspaceForm other = p.v.forms[1];
  p.type("mount-2-name", "b2");
  EXPECT_EQ(p.v.forms[0].mounts[1].name, "b2");
  // "+2" names mount 2; ids of no mount, of no number or past 64 bits write nothing.
  ASSERT_TRUE(input_by_id(p.v, "mount-1-name"));
  const auto before = p.v.forms;
  // An accepted edit clears this line, so its survival shows that the events below were dropped
  // entirely.
  p.act([](SettingsView& s) { s.form_error = "kept"; });
  // In order: no field part, no number, a number above the 64-bit maximum of about 1.8e19, and a
  // valid number that no mount has.
  for (const char* id : {"mount-5", "mount-x-name", "mount-99999999999999999999-name", "mount-7-name"}) {
    // No page draws an input for these ids, and type() needs one to exist.
    ensure_input(p.v, id);
    p.type(id, "zzz");
  }
  EXPECT_EQ(p.v.forms, before);
  EXPECT_EQ(p.v.form_error, "kept");
  ensure_input(p.v, "mount-+2-bucket");
  p.type("mount-+2-bucket", "bb");
  EXPECT_EQ(p.v.forms[0].mounts[1].bucket, "bb");
  EXPECT_FALSE(p.v.form_error);
  EXPECT_EQ(p.v.forms[1], other);
  // Mount 1 of the other workspace is a different mount under the same id.
  p.click("workspace-1");
  EXPECT_EQ(input_by_id(p.v, "mount-1-name")->text(), "c");
  p.type("mount-1-name", "c2");
  EXPECT_EQ(p.v.forms[1].mounts[0].name, "c2");
  EXPECT_EQ(p.v.forms[0].mounts[0].name, "a");
}

TEST(AgentMountEditor, DropDownChoiceModeAndRemoval) {
  // Two connections share the name 乙 but differ in bucket. A mount refers to its connection by
  // name, so choosing 乙 is ambiguous.
  Pages p({stored("甲区", {"a", "b"})}, {connection("甲", "b1"), connection("乙", "b2"), connection("乙", "b3"),
                                        connection("", "only-bucket")});
  EXPECT_EQ(p.button("profile-1")->accessibleName(), "甲");
  EXPECT_FALSE(p.find("profile-choice-1-甲"));
  p.click("profile-1");
  // Holds the mount's id, not its index, so one value is enough to keep at most one picker open.
  EXPECT_EQ(p.v.open_picker, 1u);
  ASSERT_TRUE(p.find("profile-choice-1-乙"));
  EXPECT_EQ(p.find("profile-choice-1-")->accessibleName(), "only-bucket");
  p.click("profile-2");
  EXPECT_EQ(p.v.open_picker, 2u);
  EXPECT_FALSE(p.find("profile-choice-1-乙"));
  p.click("profile-2");
  EXPECT_FALSE(p.v.open_picker);

  // A choice fills a blank bucket and keeps a typed one.
  p.type("mount-1-bucket", " \u3000");
  p.type("mount-2-bucket", "typed");
  p.click("profile-1");
  // Choices do not carry the settings-button- prefix, so click() cannot find them. With two
  // choices of the same id the search gives the first, the one with bucket b2.
  QTest::mouseClick(p.find("profile-choice-1-乙"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_FALSE(p.v.open_picker);
  EXPECT_EQ(p.form().mounts[0].connection, "乙");
  EXPECT_EQ(p.form().mounts[0].bucket, "b2");
  EXPECT_EQ(input_by_id(p.v, "mount-1-bucket")->text(), "b2");
  EXPECT_EQ(p.button("profile-1")->accessibleName(), "乙");  // the first of the two
  EXPECT_EQ(p.problems(), std::vector<std::string>{"挂载「a」的连接不存在或有重名"});
  p.act([](SettingsView& s) { host::on_mount_connection_choice(s, 2, "甲", "b1"); });
  EXPECT_EQ(p.form().mounts[1].bucket, "typed");
  p.act([](SettingsView& s) { host::on_mount_connection_choice(s, 2, "", "only-bucket"); });
  EXPECT_EQ(p.button("profile-2")->accessibleName(), "only-bucket");

  std::vector<std::string> modes;
  // Each caption is read before the click, so the fourth reading shows the cycle returning to its
  // start.
  for (int i = 0; i < 4; ++i) {
    modes.push_back(p.button("mode-1")->accessibleName().toStdString());
    p.click("mode-1");
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"只读", "可写", "完全", "只读"}));

  p.click("profile-2");
  p.click("remove-mount-2");
  // Removing the mount whose picker is open must close it, or the view would keep the id of a
  // mount that is gone.
  EXPECT_FALSE(p.v.open_picker);
  ASSERT_EQ(p.form().mounts.size(), 1u);
  EXPECT_EQ(p.form().mounts[0].id, 1u);
  EXPECT_FALSE(p.find("mount-card-2"));

  p.click("add-mount");
  // A new mount starts on connection 甲 with its bucket b1. Its id is 4, not the 2 just freed, so
  // leftover state of the removed mount cannot attach to it.
  EXPECT_EQ(p.form().mounts.back(), (MountForm{"", "甲", "b1", "", 4, 0}));
  EXPECT_EQ(p.v.next_mount_id, 4u);
  EXPECT_TRUE(input_by_id(p.v, "mount-4-name"));
  EXPECT_TRUE(p.find("mount-4-name"));
}

TEST(AgentMountEditor, WithoutConnections) {
  Pages p({stored("甲区", {"a"})}, {});
  QWidget* b = p.button("profile-1");
  EXPECT_EQ(b->accessibleName(), "选择连接");
  EXPECT_FALSE(b->isEnabled());
  // Sent directly because click() insists on an enabled button.
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_FALSE(p.v.open_picker);
  p.click("add-mount");
  // Id 3 follows a single stored mount with id 1: ids are unique but may skip numbers.
  EXPECT_EQ(p.form().mounts.back(), (MountForm{"", "", "", "", 3, 0}));
}

TEST(AgentLimitsPage, UnitsResetAndTyping) {
  Pages p;
  EXPECT_EQ(p.button("unit-limit-max-read")->accessibleName(), "KiB");
  EXPECT_EQ(p.button("unit-limit-grep-total")->accessibleName(), "MiB");
  EXPECT_FALSE(p.button("unit-limit-rm"));
  EXPECT_EQ(p.find("limit-ttl")->accessibleName(), "分享有效期");

  p.type("limit-max-read", "1024");
  EXPECT_EQ(p.form().limits[0], (LimitField{"1024", kKiB}));
  p.click("unit-limit-max-read");
  // Switching the unit converts the number so the limit stays the same: 1024 KiB becomes 1 MiB.
  EXPECT_EQ(p.form().limits[0], (LimitField{"1", kMiB}));
  EXPECT_EQ(input_by_id(p.v, "limit-max-read")->text(), "1");
  EXPECT_EQ(p.button("unit-limit-max-read")->accessibleName(), "MiB");
  p.type("limit-grep-file", "abc");
  p.click("unit-limit-grep-file");
  // Text that is no number cannot be converted and is kept as typed, so the problem can quote it.
  EXPECT_EQ(p.form().limits[1], (LimitField{"abc", kMiB}));
  EXPECT_EQ(p.problems(), std::vector<std::string>{"「abc」不是整数"});
  EXPECT_FALSE(p.button("save-workspace")->isEnabled());

  p.click("reset-limits");
  EXPECT_EQ(p.form().limits, host::limits_to_fields(host::default_limits()));
  EXPECT_EQ(input_by_id(p.v, "limit-grep-file")->text(), "256");
  // Back to the stored values: no change left.
  EXPECT_EQ(p.button("save-workspace")->accessibleName(), "已保存");

  // Past the two forms, which the page must treat as no selection.
  p.act([](SettingsView& s) { s.selected = 9; });
  EXPECT_FALSE(p.button("reset-limits"));
  bool caption = false;
  for (auto* l : p.limits_page->findChildren<QLabel*>()) caption |= l->text() == "先选择一个工作区";
  EXPECT_TRUE(caption);
}

// Records prompts instead of showing them. The recorder belongs to the derived part, so it is
// built after the pages and destroyed before them.
struct DeleteFlow : Pages {
  ui::ScopedRecordedPrompts prompts;
  using Pages::Pages;
  // Takes the index of an answer, or nothing to close the prompt unanswered. The view handles the
  // result later, so this waits for the open flag to drop and gives false after five seconds.
  // Without the wait, the next delete click could be ignored.
  bool answer(std::optional<std::size_t> a) {
    if (a) prompts.answer(*a);
    else prompts.close();
    return QTest::qWaitFor([&] { return !v.delete_prompt_open; }, 5000);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : v.forms) out.push_back(f.name);
    return out;
  }
};

TEST(AgentDelete, AnswersAndStoredOrNot) {
  DeleteFlow p;
  p.click("delete-workspace");
  ASSERT_EQ(p.prompts.shown.size(), 1u);
  // Refers into the recorded list, so it is read before another prompt is added.
  const auto& req = p.prompts.shown[0].request;
  EXPECT_EQ(req.level, ui::PromptLevel::Warning);
  EXPECT_EQ(req.message, "删除工作区「甲区」？");
  EXPECT_EQ(req.detail, "配置会从这台电脑移除。存储桶里的对象不受影响。");
  EXPECT_EQ(req.answers, (std::vector<std::string>{"删除", "取消"}));
  EXPECT_EQ(req.default_answer, 1u);
  ASSERT_TRUE(p.answer(1));
  // The comma expression clicks first and then passes no answer, so the new prompt is closed. That
  // must count as a refusal, like 取消.
  ASSERT_TRUE(p.answer((p.click("delete-workspace"), std::nullopt)));
  EXPECT_EQ(p.names(), (std::vector<std::string>{"甲区", "乙区"}));
  EXPECT_TRUE(p.requests.empty());

  // Never stored: gone, nothing asked of agent.json.
  p.click("add-workspace");
  p.click("delete-workspace");
  ASSERT_TRUE(p.answer(0));
  EXPECT_EQ(p.names(), (std::vector<std::string>{"甲区", "乙区"}));
  EXPECT_TRUE(p.requests.empty());
  // The added form was selected at index 2; with it gone the selection falls back to the last one
  // left.
  EXPECT_EQ(p.v.selected, 1u);

  p.click("workspace-0");
  p.type("workspace-name", "改过");
  p.click("delete-workspace");
  ASSERT_TRUE(p.answer(0));
  ASSERT_EQ(p.requests.size(), 1u);
  // The request names the workspace as stored, not the unsaved new name, which agent.json does not
  // know.
  EXPECT_EQ(std::get<DeleteWorkspace>(p.requests[0]).name, "甲区");
  // Unlike a save, a delete takes the form out of the list at once, without waiting for a result.
  EXPECT_EQ(p.names(), std::vector<std::string>{"乙区"});

  p.click("delete-workspace");
  ASSERT_TRUE(p.answer(0));
  EXPECT_TRUE(p.v.forms.empty());
  EXPECT_EQ(p.v.selected, 0u);
  EXPECT_FALSE(p.button("delete-workspace"));
  EXPECT_TRUE(p.find("workspace-list"));
}

TEST(AgentDelete, RemovesTheConfirmedFormAfterARebuild) {
  DeleteFlow p;
  // The prompt is for 甲区 at position 0; a save result moves it to the end.
  p.click("delete-workspace");
  p.click("delete-workspace");  // ignored while the first is open
  EXPECT_EQ(p.prompts.shown.size(), 1u);
  // 甲区 moves from index 0 to 1, so deleting by the remembered position would remove 乙区.
  p.act([](SettingsView& s) { apply_save_result(s, std::vector{stored("乙区", {"c"}), stored("甲区", {"a"})}); });
  ASSERT_TRUE(p.answer(0));
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(std::get<DeleteWorkspace>(p.requests[0]).name, "甲区");
  EXPECT_EQ(p.names(), std::vector<std::string>{"乙区"});

  // Gone by the time of the answer: nothing changes.
  p.click("add-workspace");
  p.click("delete-workspace");
  p.act([](SettingsView& s) { apply_save_result(s, std::vector{stored("乙区", {"c"})}); });
  // Taken after the rebuild, so the comparison covers the answer's effect alone.
  const auto names = p.names();
  ASSERT_TRUE(p.answer(0));
  EXPECT_EQ(p.names(), names);
  EXPECT_EQ(p.requests.size(), 1u);
  // A form never stored is found by its serial, not its place.
  p.click("add-workspace");
  p.click("add-workspace");
  p.click("workspace-1");
  p.click("delete-workspace");
  // The confirmed form moves from index 1 to 2 while the selection stays at 1. Both the old
  // position and the selection now point at the other new form, and that one must survive.
  p.act([](SettingsView& s) { std::swap(s.forms[1], s.forms[2]); });
  const std::string other = p.v.forms[1].name;
  ASSERT_TRUE(p.answer(0));
  EXPECT_EQ(p.names(), (std::vector<std::string>{"乙区", other}));
}

}  // namespace
}  // namespace orvo::settings
