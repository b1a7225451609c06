// The request handler and its save and delete tasks through a real settings
// window (offscreen) over a real agent.json: the view's own save and delete
// handlers emit, the installed handler runs the jobs, and the outcome comes
// back to whichever window is open. The tool server reads what was written
// as a second program.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "framework/prompt.h"
#include "jobs/agent_workspace_jobs.h"
#include "runtime/run_on_core.h"
#include "settings/fixture.h"
#include "settings/host/handlers.h"
#include "support/process.h"

namespace orvo::settings {
namespace {

using test::Fixture;
using Ws = agent_config::Workspace;

// A workspace of `mounts` mounts over connection "p", each its own prefix,
// so the form check passes it.
Ws stored(std::string name, std::size_t mounts = 1) {
  Ws w;
  w.name = std::move(name);
  for (std::size_t k = 1; k <= mounts; ++k) {
    w.mounts.push_back({"m" + std::to_string(k), "p", "", "x" + std::to_string(k) + "/", {}});
  }
  return w;
}

agent_config::Config config(std::vector<Ws> ws) { return agent_config::Config{std::move(ws)}; }

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in_file() {
  auto c = agent_config::load();
  EXPECT_TRUE(c) << c.error().full();
  std::vector<std::string> out;
  if (c) {
    for (const auto& w : c->workspaces) out.push_back(w.name);
  }
  return out;
}

bool tmp_left() {
  for (const auto& e : std::filesystem::directory_iterator(Fixture::agent_json().parent_path())) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

std::string agent_program() { return orvo::test::build_file(ORVO_AGENT_BIN); }

struct Host : Fixture {
  ui::ScopedRecordedPrompts prompts;
  std::vector<HostRequest> requests;
  ui::Subscription sub;

  // Opens the window over `c` (no file for none) and gives the view the
  // connection "p" the mounts name.
  void start(std::optional<agent_config::Config> c) {
    if (c) write_agent(agent_config::to_json(*c));
    reopen();
  }
  void reopen() {
    open();
    ASSERT_TRUE(wait_loaded());
    profiles::Profile p;
    p.name = "p";
    p.bucket = "b";
    p.endpoint = "https://s3.example.com";
    act([&](SettingsView& v) { v.profiles = {p}; });
    sub = view().subscribe([this](const HostRequest& r) { requests.push_back(r); });
  }
  template <class F>
  void act(F f) {
    ui::update(view(), [&](SettingsView& v) { f(v); });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& f : view().forms) out.push_back(f.name);
    return out;
  }
  std::string selected_name() const {
    return view().selected < view().forms.size() ? view().forms[view().selected].name : "";
  }
  // Waits for the outcome of what `start` sets off: a status or a form error.
  template <class F>
  bool outcome_of(F start) {
    const std::uint64_t seq = view().status_seq;
    start();
    return QTest::qWaitFor([&] { return view().status_seq != seq || view().form_error; }, 20000);
  }
  // Selects form `i`, lets `edit` change it and presses 保存.
  template <class F>
  bool save(std::size_t i, F edit) {
    return outcome_of([&] {
      act([&](SettingsView& v) {
        host::select_workspace(v, i);
        edit(v.forms[i]);
        host::on_save_workspace(v);
      });
    });
  }
  bool save(std::size_t i) {
    return save(i, [](WorkspaceForm& f) { f.limits[4].text = std::to_string(std::stoul(f.limits[4].text) + 1); });
  }
  // Selects form `i`, presses 删除 and confirms in the prompt.
  void press_delete(std::size_t i) {
    act([&](SettingsView& v) {
      host::select_workspace(v, i);
      confirm_delete_workspace(v);
    });
    ASSERT_FALSE(prompts.shown.empty());
    prompts.answer(0);
  }
  bool remove(std::size_t i) {
    return outcome_of([&] { press_delete(i); });
  }
  bool saved_status() const { return view().status && *view().status->text == "已保存" && !view().form_error; }
};

TEST(HostTasks, SavesRenamesAndMoves) {
  Host h;
  h.start(config({stored("A"), stored("B"), stored("C")}));

  // Unchanged name: no previous name; the workspace goes to the end, selected.
  ASSERT_TRUE(h.save(0));
  ASSERT_EQ(h.requests.size(), 1u);
  EXPECT_FALSE(std::get<SaveWorkspace>(h.requests[0]).previous_name);
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(names_in_file(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"B", "C", "A"}));
  EXPECT_EQ(h.selected_name(), "A");
  EXPECT_EQ(agent_config::load()->workspaces[2].limits.rm_objects, 1001u);

  // Another writer adds an X and a second A; renaming A to X drops every
  // A and that X, and the form stays on X.
  test::write_agent(config({stored("A"), stored("X", 2), stored("C"), stored("A", 2)}));
  ASSERT_TRUE(h.save(2, [](WorkspaceForm& f) { f.name = "  X "; }));
  ASSERT_EQ(h.requests.size(), 2u);
  const auto& rename = std::get<SaveWorkspace>(h.requests[1]);
  EXPECT_EQ(rename.workspace.name, "X");
  EXPECT_EQ(rename.previous_name, std::optional<std::string>("A"));
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(names_in_file(), (std::vector<std::string>{"C", "X"}));
  EXPECT_EQ(agent_config::load()->workspaces[1].mounts.size(), 1u);
  EXPECT_EQ(h.names(), (std::vector<std::string>{"C", "X"}));
  EXPECT_EQ(h.selected_name(), "X");
  EXPECT_FALSE(tmp_left());

  // Across the two programs.
  ASSERT_TRUE(h.save(1, [](WorkspaceForm& f) { f.name = "工作区"; }));
  const auto listed = orvo::test::run({agent_program(), "workspaces"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  EXPECT_EQ(listed.out, "C\t1 mounts\n工作区\t1 mounts\n");
}

TEST(HostTasks, DeletesWhatTheFileHolds) {
  Host h;
  h.start(config({stored("A"), stored("B"), stored("A", 2), stored("C")}));
  ASSERT_EQ(h.names(), (std::vector<std::string>{"A", "B", "A", "C"}));

  // Both entries of a name written twice by hand go.
  ASSERT_TRUE(h.remove(0));
  ASSERT_EQ(h.requests.size(), 1u);
  EXPECT_EQ(std::get<DeleteWorkspace>(h.requests[0]).name, "A");
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(names_in_file(), (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(h.names(), (std::vector<std::string>{"B", "C"}));

  // Removed by another writer meanwhile: the same list is written again.
  test::write_agent(config({stored("C")}));
  const std::string before = read_text(Fixture::agent_json());
  ASSERT_TRUE(h.remove(0));
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(h.names(), std::vector<std::string>{"C"});
  EXPECT_EQ(read_text(Fixture::agent_json()), before);

  // An unsaved new workspace goes when another save's result arrives.
  h.act([](SettingsView& v) { host::on_add_workspace(v); });
  ASSERT_EQ(h.names().size(), 2u);
  ASSERT_TRUE(h.save(0));
  EXPECT_EQ(h.names(), std::vector<std::string>{"C"});

  // Never stored: no request, no file touched, no status.
  h.act([](SettingsView& v) { host::on_add_workspace(v); });
  const std::uint64_t seq = h.view().status_seq;
  const auto requests = h.requests.size();
  const auto stamp = std::filesystem::last_write_time(Fixture::agent_json());
  h.press_delete(1);
  QTest::qWait(200);
  EXPECT_EQ(h.requests.size(), requests);
  EXPECT_EQ(h.view().status_seq, seq);
  EXPECT_EQ(std::filesystem::last_write_time(Fixture::agent_json()), stamp);
  EXPECT_EQ(h.names(), std::vector<std::string>{"C"});
}

TEST(HostTasks, AMissingFileIsCreated) {
  {
    Host h;
    h.start(std::nullopt);
    h.act([](SettingsView& v) { host::on_add_workspace(v); });
    ASSERT_TRUE(h.save(0, [](WorkspaceForm& f) {
      f.mounts[0].name = "docs";
      f.mounts[0].connection = "p";
    }));
    EXPECT_TRUE(h.saved_status());
    const auto c = agent_config::load();
    ASSERT_TRUE(c);
    ASSERT_EQ(c->workspaces.size(), 1u);
    EXPECT_EQ(c->workspaces[0], std::get<SaveWorkspace>(h.requests[0]).workspace);
  }
  Host h;
  h.start(config({stored("A")}));
  std::filesystem::remove(Fixture::agent_json());
  ASSERT_TRUE(h.remove(0));
  EXPECT_TRUE(h.saved_status());
  const auto c = agent_config::read_file(Fixture::agent_json());
  ASSERT_TRUE(std::filesystem::exists(Fixture::agent_json()));
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->workspaces.empty());
}

TEST(HostTasks, BrokenFilesAndBadLimitsAreNeverOverwritten) {
  // A limit out of range, edited by hand, in workspace "bad".
  agent_config::Config c = config({stored("bad"), stored("B"), stored("C")});
  c.workspaces[0].limits.backend_concurrency = 100;
  Host h;
  h.start(c);
  const std::string with_bad = read_text(Fixture::agent_json());
  ASSERT_TRUE(h.save(1));
  EXPECT_EQ(h.view().form_error, std::optional<std::string>("backend_concurrency must be 1..=64"));
  ASSERT_TRUE(h.remove(1));
  EXPECT_EQ(h.view().form_error, std::optional<std::string>("backend_concurrency must be 1..=64"));
  // The failed delete took the form out of the list; the file keeps it.
  EXPECT_EQ(h.names(), (std::vector<std::string>{"bad", "C"}));
  EXPECT_EQ(read_text(Fixture::agent_json()), with_bad);
  // The bad one itself, its limit set right, replaces the bad entry.
  ASSERT_TRUE(h.save(0, [](WorkspaceForm& f) { f.limits[6].text = "8"; }));
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(names_in_file(), (std::vector<std::string>{"B", "C", "bad"}));
  // Written bad again by hand: deleting it succeeds as well.
  test::write_agent(c);
  ASSERT_TRUE(h.remove(2));
  EXPECT_TRUE(h.saved_status());
  EXPECT_EQ(names_in_file(), (std::vector<std::string>{"B", "C"}));

  // Files that do not parse stay as they are, for a save and a delete alike.
  const std::string path = Fixture::agent_json().string();
  for (const char* text : {"", "{not json", "{}", R"({"workspaces": [], "extra": 1})"}) {
    SCOPED_TRACE(text);
    // A stored list first, taken into the forms by a save.
    test::write_agent(config({stored("A"), stored("B"), stored("C")}));
    ASSERT_TRUE(h.save(0));
    ASSERT_TRUE(h.saved_status());
    Fixture::write_agent(text);
    ASSERT_TRUE(h.save(0));
    ASSERT_TRUE(h.view().form_error);
    EXPECT_TRUE(h.view().form_error->starts_with("parsing " + path + ": ")) << *h.view().form_error;
    ASSERT_TRUE(h.remove(0));
    ASSERT_TRUE(h.view().form_error);
    EXPECT_TRUE(h.view().form_error->starts_with("parsing " + path + ": ")) << *h.view().form_error;
    EXPECT_EQ(h.names().size(), 2u);
    EXPECT_EQ(read_text(Fixture::agent_json()), text);
  }
  EXPECT_FALSE(tmp_left());
}

TEST(HostTasks, ClosingEitherWindowMeanwhile) {
  Host h;
  h.start(config({stored("A"), stored("B")}));

  // The settings window closed right after 保存: the file is written, no
  // message anywhere, and the next window shows it.
  const auto status = h.ws->status;
  h.act([](SettingsView& v) {
    host::select_workspace(v, 0);
    v.forms[0].name = "A2";
    host::on_save_workspace(v);
  });
  h.window()->close();
  ASSERT_FALSE(h.ws->windows.settings_window);
  ASSERT_TRUE(QTest::qWaitFor([] { return names_in_file() == std::vector<std::string>{"B", "A2"}; }, 20000));
  QTest::qWait(100);
  EXPECT_EQ(h.ws->status, status);
  Fixture::flush_deletes();
  EXPECT_EQ(Fixture::settings_windows(), 0);
  h.reopen();
  EXPECT_EQ(h.names(), (std::vector<std::string>{"B", "A2"}));
  EXPECT_FALSE(h.view().status);

  // The main window gone with the settings window open: nothing happens.
  QPointer<window::SettingsWindow> win = h.window();
  h.ws.reset();
  const std::string before = read_text(Fixture::agent_json());
  ui::update(*win->view(), [](SettingsView& v) {
    host::select_workspace(v, 0);
    v.forms[0].name = "B2";
    host::on_save_workspace(v);
  });
  ui::update(*win->view(), [](SettingsView& v) {
    host::select_workspace(v, 1);
    confirm_delete_workspace(v);
  });
  h.prompts.answer(0);
  QTest::qWait(300);
  EXPECT_EQ(read_text(Fixture::agent_json()), before);
  EXPECT_FALSE(win->view()->status);
  EXPECT_FALSE(win->view()->form_error);
  delete win.data();
}

TEST(HostTasks, TwoQuickSavesBothLand) {
  Host h;
  h.start(config({stored("A"), stored("B")}));
  const std::uint64_t seq = h.view().status_seq;
  h.act([](SettingsView& v) {
    host::select_workspace(v, 0);
    v.forms[0].limits[4].text = "11";
    host::on_save_workspace(v);
    host::select_workspace(v, 1);
    v.forms[1].limits[4].text = "22";
    host::on_save_workspace(v);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return h.view().status_seq >= seq + 2 || h.view().form_error; }, 20000));
  EXPECT_FALSE(h.view().form_error);
  const auto c = agent_config::load();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->workspaces.size(), 2u);
  // Either may take the lock first; the view shows what the last one read.
  for (const auto& w : c->workspaces) EXPECT_EQ(w.limits.rm_objects, w.name == "A" ? 11u : 22u) << w.name;
  EXPECT_EQ(h.names(), names_in_file());
}

// The tool server reads agent.json over and over while the real job keeps
// replacing it: every run sees a whole file.
TEST(HostTasks, AnotherReaderNeverSeesAHalfWrittenFile) {
  Fixture f;
  std::vector<Ws> list;
  for (int i = 0; i < 50; ++i) list.push_back(stored("w" + std::to_string(i), 3));
  test::write_agent(config(list));
  std::atomic<bool> done = false;
  std::atomic<int> runs = 0;
  std::vector<std::string> bad;
  std::thread reader([&] {
    while (!done) {
      const auto r = orvo::test::run({agent_program(), "workspaces"});
      std::size_t lines = 0;
      for (char ch : r.out) lines += ch == '\n';
      if (r.exit_code != 0 || lines != 50) bad.push_back(r.out + r.err);
      ++runs;
    }
  });
  int saves = 0;
  // At least 100 saves, and on until the reader has made a few runs.
  while (saves < 100 || runs < 3) {
    Ws w = stored("w" + std::to_string(saves % 50), 1 + saves % 3);
    auto r = runtime::run_on_core([w = std::move(w)]() mutable {
               return jobs::save_agent_workspace(std::move(w), std::nullopt);
             }).wait();
    ASSERT_TRUE(r) << r.error().full();
    ++saves;
  }
  done = true;
  reader.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " of " << runs << " runs: " << bad.front();
  std::printf("%d saves, %d runs of the reader\n", saves, runs.load());
  EXPECT_FALSE(tmp_left());
}

}  // namespace
}  // namespace orvo::settings
