// The settings view's inputs, its load of agent.json and the saved
// connections, the status line on the injected timer, and its requests,
// over real files in the test's configuration folder.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include <QLabel>

#include "framework/timers.h"
#include "settings/fixture.h"

namespace orvo::settings {
namespace {

using test::Fixture;
using namespace std::chrono_literals;

// Collects the ids in mount order, so one comparison checks both the numbering and the order.
std::vector<std::uint64_t> mount_ids(const WorkspaceForm& f) {
  std::vector<std::uint64_t> ids;
  for (const auto& m : f.mounts) ids.push_back(m.id);
  return ids;
}

TEST(SettingsLoad, MountIdsInputsAndRefill) {
  Fixture f;
  // The stored file must be in place before the window opens, because opening starts the read. The
  // helper gives the first workspace two mounts and the second three, on which the numbers below
  // rest.
  test::write_agent(test::workspaces({"甲", "乙"}));
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  ASSERT_EQ(v.forms.size(), 2u);
  // Ids start again at 1 in each form, so forms share inputs: "mount-1-name" serves the first
  // mount of whichever workspace is selected.
  EXPECT_EQ(mount_ids(v.forms[0]), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(mount_ids(v.forms[1]), (std::vector<std::uint64_t>{1, 2, 3}));
  // One past the highest id in use, which is 3 in the second form.
  EXPECT_EQ(v.next_mount_id, 4u);
  // Eight fixed inputs plus three fields for each distinct id. The ids 1 to 3 give nine, not
  // fifteen for the five mounts, because the two forms share them.
  EXPECT_EQ(v.inputs.size(), 8u + 9u);
  for (int id = 1; id <= 3; ++id) {
    for (const char* field : {"name", "bucket", "prefix"}) {
      EXPECT_TRUE(input_by_id(v, fmt::format("mount-{}-{}", id, field))) << id << field;
    }
  }
  EXPECT_FALSE(v.form_error);
  EXPECT_EQ(v.selected, 0u);
  EXPECT_EQ(input_by_id(v, "workspace-name")->text(), "甲");
  EXPECT_EQ(input_by_id(v, "mount-2-name")->text(), "m2");
  EXPECT_EQ(input_by_id(v, "limit-grep-total")->text(), "16");
  EXPECT_FALSE(v.forms[0].saved_signature.empty());
  // A form just loaded must sign the same as its saved signature, otherwise it would count as
  // edited before anything was typed.
  EXPECT_EQ(v.forms[0].saved_signature, host::form_signature(v.forms[0]));

  // The next mount takes the counter plus one; its inputs come, the
  // others keep theirs.
  auto kept = input_by_id(v, "mount-1-name");
  ui::update(v, [](SettingsView& s) {
    // The counter is raised before it is used, so 4 becomes 5 and id 4 is skipped. The new mount's
    // inputs exist only after sync_mount_inputs has run.
    s.forms[0].mounts.push_back({"", "", "", "", ++s.next_mount_id, 0});
    sync_mount_inputs(s);
  });
  EXPECT_EQ(v.next_mount_id, 5u);
  EXPECT_TRUE(input_by_id(v, "mount-5-prefix"));
  EXPECT_EQ(input_by_id(v, "mount-5-bucket")->placeholder ? *input_by_id(v, "mount-5-bucket")->placeholder : "",
            "存储桶");
  EXPECT_EQ(input_by_id(v, "mount-1-name"), kept);
  // A mount id no form uses any more loses its inputs; fixed ones stay.
  ui::update(v, [](SettingsView& s) {
    // The removed mount has id 3, which the first form does not use; its ids are now 1, 2 and 5.
    // Three distinct ids remain, so the count is again 8 + 9.
    s.forms[1].mounts.pop_back();
    sync_mount_inputs(s);
  });
  EXPECT_FALSE(input_by_id(v, "mount-3-name"));
  EXPECT_EQ(v.inputs.size(), 8u + 9u);

  // Filling twice: the second changes nothing, not even the undo history.
  std::map<std::string, std::size_t> undo;
  ui::update(v, [](SettingsView& s) {
    s.selected = 1;
    fill_workspace_form(s);
  });
  // The undo depth is noted after the first fill, which did change the texts. The second fill must
  // skip inputs whose text is already right, or it would add undo steps that change nothing.
  for (const auto& [id, input] : v.inputs) undo[id] = input->history.undo.size();
  ui::update(v, [](SettingsView& s) { fill_workspace_form(s); });
  for (const auto& [id, input] : v.inputs) EXPECT_EQ(input->history.undo.size(), undo[id]) << id;
  EXPECT_EQ(input_by_id(v, "workspace-name")->text(), "乙");

  // No selection: every input keeps what it shows.
  ui::update(v, [](SettingsView& s) {
    // There are two forms, so index 7 selects none. Filling then leaves the inputs alone, and
    // setting the text of an unknown id is ignored.
    s.selected = 7;
    fill_workspace_form(s);
    set_input_text(s, "no-such-input", "x");
  });
  EXPECT_EQ(input_by_id(v, "workspace-name")->text(), "乙");
}

TEST(SettingsLoad, SelectionFollowsTheTrimmedName) {
  Fixture f;
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  // Returns only the workspaces of the stored file, the shape that set_workspaces takes.
  auto stored = [](std::initializer_list<const char*> names) { return test::workspaces(names).workspaces; };
  struct Case {
    const char* name;
    std::vector<WorkspaceForm> before;
    std::size_t selected;
    std::vector<agent_config::Workspace> after;
    std::size_t expect;
  };
  auto form = [](const char* name) {
    WorkspaceForm w;
    w.name = name;
    return w;
  };
  // The selected form's trimmed name is looked up in the new list: " 乙" with its blanks is found
  // at index 2. A name that is not stored, a selection out of range and an empty list each fall
  // back to 0.
  const Case cases[] = {
      {"renamed with blanks", {form("甲"), form(" 乙\u3000")}, 1, stored({"甲", "丙", "乙"}), 2},
      {"never stored", {form("甲"), form("新")}, 1, stored({"乙", "甲"}), 0},
      {"nothing selected", {form("甲"), form("乙")}, 5, stored({"丙", "乙"}), 0},
      {"empty list", {form("甲")}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    ui::update(v, [&](SettingsView& s) {
      // The old forms and selection go in first, because set_workspaces reads the selected name
      // from them before it replaces them.
      s.forms = c.before;
      s.selected = c.selected;
      set_workspaces(s, c.after, {});
    });
    EXPECT_EQ(v.selected, c.expect) << c.name;
    EXPECT_EQ(v.forms.size(), c.after.size()) << c.name;
    // The nth stored workspace has n + 1 mounts, so three workspaces end with ids 1 to 4 and the
    // counter stands at 5. An empty list starts it again at 1.
    EXPECT_EQ(v.next_mount_id, c.after.empty() ? 1u : c.after.size() + 2) << c.name;  // the last has most mounts
  }
}

TEST(SettingsLoad, MissingUnreadableAndUnparsableFiles) {
  struct Case {
    const char* name;
    void (*make)();
    std::optional<std::string> error_start;
  };
  // A file that does not exist is a normal first start and gives no error. A folder in its place
  // fails at reading, and bad JSON or an unknown field fails at parsing, so the prefix tells the
  // two stages apart.
  const Case cases[] = {
      {"missing", [] {}, std::nullopt},
      {"a folder",
       [] {
         std::filesystem::create_directories(Fixture::agent_json());
       },
       "读取工作区失败：reading "},
      {"not json", [] { Fixture::write_agent("{\"workspaces\": ["); }, "读取工作区失败：parsing "},
      {"unknown field", [] { Fixture::write_agent("{\"workspaces\": [], \"x\": 1}"); }, "读取工作区失败：parsing "},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Runs once the fixture is there and before the window opens, since opening starts the read.
    c.make();
    f.open();
    ASSERT_TRUE(f.wait_loaded()) << c.name;
    SettingsView& v = f.view();
    EXPECT_TRUE(v.forms.empty()) << c.name;
    EXPECT_TRUE(v.profiles.empty()) << c.name;
    if (!c.error_start) {
      EXPECT_FALSE(v.form_error) << c.name;
      continue;
    }
    ASSERT_TRUE(v.form_error) << c.name;
    // Only the start is compared: the text after the path comes from the system or the parser.
    EXPECT_TRUE(v.form_error->starts_with(*c.error_start + Fixture::agent_json().string() + ": ")) << *v.form_error;
    // The window stays usable, and the line is drawn.
    auto* shown = f.find<QWidget>("settings-form-error");
    ASSERT_TRUE(shown) << c.name;
    // A missing label yields an empty string, so the check fails with a message instead of
    // crashing on null.
    EXPECT_EQ(shown->findChild<QLabel*>() ? shown->findChild<QLabel*>()->text().toStdString() : std::string(),
              *v.form_error);
    EXPECT_TRUE(f.window()->isVisible());
  }
}

TEST(SettingsLoad, AWindowClosedDuringTheLoadIsLeftAlone) {
  Fixture f;
  test::write_agent(test::workspaces({"甲"}));
  f.open();
  // A weak handle does not keep the view alive, so it can show whether closing really freed it.
  ui::WeakHandle<SettingsView> first(f.window()->view());
  // The load's result has not been delivered yet, which makes the close below fall in the middle
  // of it. Without this check the test could pass on a finished load.
  ASSERT_TRUE(f.view().loading);
  f.window()->close();
  // Closing only schedules the deletion; the view is gone once the pending deletes have run.
  Fixture::flush_deletes();
  EXPECT_FALSE(first.alive());
  EXPECT_FALSE(f.ws->windows.settings_window);
  // A later window's load ends after the first one's job was handed back.
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  EXPECT_EQ(f.view().forms.size(), 1u);
  EXPECT_EQ(Fixture::settings_windows(), 1);
}

TEST(SettingsStatus, TheNewestStatusEndsThreeSecondsAfterItCame) {
  Fixture f;
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  // From here time moves only by advance, so the limits can be checked to the millisecond. The
  // first status comes at 0 ms, the second at 1000 ms.
  ui::ScopedManualTimers timers;
  ui::update(v, [](SettingsView& s) {
    show_status(s, std::string("一"), 0);
    s.notify();
  });
  timers.advance(1000ms);
  ui::update(v, [](SettingsView& s) {
    show_status(s, std::string("二"), 2);
    s.notify();
  });
  ASSERT_TRUE(v.status);
  EXPECT_EQ(*v.status->text, "二");
  EXPECT_EQ(v.status->kind, 2);
  // The number goes up with each status. It lets an older status's timer see that a newer one has
  // taken its place.
  EXPECT_EQ(v.status_seq, 2u);
  auto* toast = f.find("settings-toast");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->accessibleName().toStdString(), "二");
  // Now at 3000 ms, when the first timer fires. It must leave the second status, which still has
  // until 4000 ms.
  timers.advance(2000ms);  // the first one's time: it leaves the newer line
  ASSERT_TRUE(v.status);
  EXPECT_EQ(*v.status->text, "二");
  // At 3999 ms the line is still there, and one more millisecond ends it.
  timers.advance(999ms);
  EXPECT_TRUE(v.status);
  timers.advance(1ms);
  EXPECT_FALSE(v.status);
  EXPECT_FALSE(f.find("settings-toast") && f.find("settings-toast")->isVisible());
}

TEST(SettingsSave, ApplyingTheOutcomeOfASave) {
  Fixture f;
  f.open();
  ASSERT_TRUE(f.wait_loaded());
  SettingsView& v = f.view();
  ui::ScopedManualTimers timers;
  // A failed save puts the whole error chain, joined by ": ", into the form error. It sets no
  // status, since a status would vanish after three seconds.
  ui::update(v, [](SettingsView& s) { apply_save_result(s, fail(CoreError("writing", CoreError("disk full")))); });
  EXPECT_EQ(v.form_error, "writing: disk full");
  EXPECT_FALSE(v.status);
  // A successful save clears the earlier error, takes over the stored workspaces and reports with
  // a status of kind 0.
  ui::update(v, [](SettingsView& s) { apply_save_result(s, test::workspaces({"甲", "乙"}).workspaces); });
  EXPECT_FALSE(v.form_error);
  EXPECT_EQ(v.forms.size(), 2u);
  ASSERT_TRUE(v.status);
  EXPECT_EQ(*v.status->text, "已保存");
  EXPECT_EQ(v.status->kind, 0);
  timers.advance(3000ms);
  EXPECT_FALSE(v.status);
}

TEST(SettingsRequests, ReachSubscribersAfterTheUpdateInOrder) {
  Fixture f;
  f.open();
  SettingsView& v = f.view();
  std::vector<HostRequest> got;
  // The subscription is held in a local: it has to live until the checks are done.
  ui::Subscription sub = v.subscribe([&](const HostRequest& r) { got.push_back(r); });
  // The window hands each to the installed handler as well.
  int handled = 0;
  page_hooks().host_request = [&](window::SettingsWindow& w, const HostRequest&) {
    EXPECT_EQ(&w, f.window());
    ++handled;
  };
  ui::update(v, [&](SettingsView& s) {
    // Requests are queued while the update runs, so nothing has arrived at the check inside. A
    // subscriber is therefore not called while the view is still being changed.
    emit_host_request(s, DeleteWorkspace{"甲"});
    emit_host_request(s, SetSharedThumbnails{3, true});
    EXPECT_TRUE(got.empty());
  });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], HostRequest(DeleteWorkspace{"甲"}));
  EXPECT_EQ(got[1], HostRequest(SetSharedThumbnails{3, true}));
  EXPECT_EQ(handled, 2);
  // The hooks are shared by the whole program and this one captures locals by reference, so it has
  // to be cleared before they go out of scope.
  page_hooks() = {};
}

TEST(SettingsInputs, AnEditReachesTheFormHandlerWithItsId) {
  Fixture f;
  f.open();
  SettingsView& v = f.view();
  std::vector<std::pair<std::string, text_input::TextInputEvent>> seen;
  // The event carries no id of its own; the view adds the id of the input it came from, which lets
  // one handler serve the whole form.
  page_hooks().form_input = [&](SettingsView&, const std::string& id, const text_input::TextInputEvent& e) {
    seen.emplace_back(id, e);
  };
  auto rm = input_by_id(v, "limit-rm");
  // An empty range at 0 makes this an insertion, which counts as a user's edit and raises Changed.
  ui::update(*rm, [](text_input::TextInput& i) { i.replace_range(0, 0, "5", false, false); });
  ui::update(*rm, [](text_input::TextInput& i) { i.submit(); });
  // set_input_text is no edit: it reaches nobody.
  ui::update(v, [](SettingsView& s) { set_input_text(s, "limit-rm", "7"); });
  // Exactly two events, the edit and the submit. A third would mean that filling a form from code
  // looks like typing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::string("limit-rm"), text_input::TextInputEvent::Changed));
  EXPECT_EQ(seen[1].second, text_input::TextInputEvent::Submit);
  page_hooks() = {};
}

}  // namespace
}  // namespace orvo::settings
