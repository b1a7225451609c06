#pragma once
// A loaded workspace in a temporary configuration folder, with the
// connection dialog's inputs driven as typing drives them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <QTest>

#include "connection/form.h"
#include "db/open.h"
#include "persistence/writer.h"
#include "support/qt_app.h"
#include "support/test_env.h"
#include "workspace_model/workspace.h"

namespace orvo::connection::test_support {

using namespace std::chrono_literals;
using Field = ConnectionField;

struct Fixture {
  bool app = (orvo::test::qt_app(), true);
  ui::Handle<workspace_model::Workspace> ws;

  explicit Fixture(bool fresh_config = true) {
    if (fresh_config) ::setenv("XDG_CONFIG_HOME", orvo::test::fresh_dir("config").c_str(), 1);
    db::process_slot().set(std::nullopt);
    ws = workspace_model::Workspace::create();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ws->loading; }, 10000));
  }
  // A save left queued would land in the next case's folder.
  ~Fixture() {
    ws->dialog.reset();
    persistence::wait_for_queued_saves(10s);
  }

  void set_profiles(profiles::ProfileList list) {
    ws->profiles = std::move(list);
    ws->state.sync_connections(ws->profiles);
  }
  void open(std::optional<std::size_t> editing = std::nullopt) {
    ConnectionForm::open(*ws, editing, nullptr);
  }
  ConnectionForm& form() { return *ws->dialog; }
  std::string text(Field f) { return form().input(f).text(); }
  // Replaces the field's text as typing does: its Changed event follows.
  void type(Field f, std::string_view value) {
    auto& in = form().input(f);
    ui::update(in, [&](text_input::TextInput& i) { i.replace_range(0, i.text().size(), value, false, false); });
  }
  // Enter or Escape in an input.
  void key(Field f, bool enter) {
    auto& in = form().input(f);
    ui::update(in, [&](text_input::TextInput& i) { enter ? i.submit() : i.cancel(); });
  }
  bool wait_saved() { return QTest::qWaitFor([&] { return !ws->saving; }, 20000); }
  bool wait_tested() {
    return QTest::qWaitFor([&] { return !ws->dialog || !ws->dialog->testing; }, 60000);
  }
};

}  // namespace orvo::connection::test_support
