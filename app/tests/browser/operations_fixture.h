#pragma once
// A browser of a test's own moto bucket, with or without the test
// program's metadata database file, and the helpers the operation tests
// drive it with: the name editor's keys, entries made from paths, a pump.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <QApplication>

#include "browser/browser.h"
#include "browser/operations.h"
#include "store/rows.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {

// Turns the event loop for `d`: long enough for an answer that must be
// ignored to have arrived.
inline void pump_for(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline Entry entry(std::string path, std::uint64_t size = 0) {
  Entry e;
  e.is_dir = path.ends_with('/');
  std::string_view p = path;
  if (e.is_dir) p.remove_suffix(1);
  e.name = std::string(p.substr(p.rfind('/') == std::string_view::npos ? 0 : p.rfind('/') + 1));
  e.path = std::move(path);
  e.size = size;
  return e;
}

inline std::string text_of(const SharedText& t) { return t ? *t : std::string("<none>"); }

struct OperationsFixture : test::BucketFixture {
  OperationsFixture() { prepare(); }
  explicit OperationsFixture(const test::S3Server& server) : test::BucketFixture(server) { prepare(); }
  static void prepare() {
    test::qt_app();
    ::setenv("XDG_CONFIG_HOME", test::fresh_dir("config").c_str(), 1);
  }

  static db::Database database() { return file().db; }
  static const test::DatabaseFile& file() {
    static const test::DatabaseFile f("ops-db");
    return f;
  }
  std::int64_t sql(const std::string& statement) { return file().number(statement); }
  std::int64_t namespace_for(const std::string& key) {
    auto id = database().submit_write([key](db::Connection& c) { return store::namespace_id(c, key); }).wait();
    EXPECT_TRUE(id) << id.error().full();
    return *id;
  }
  ui::Handle<Browser> browser(bool indexed, const storage::StorageClient& client, std::string folder = {}) {
    auto b = Browser::create(client, shared_text("t"), "ns-" + bucket);
    if (indexed) {
      b->database = database();
      b->namespace_id = namespace_for("ns-" + bucket);
    }
    b->folder = std::move(folder);
    return b;
  }
  void type(Browser& b, const std::string& text) {
    ui::update(b, [&](Browser& x) {
      x.name_editor.input->set_text(text);
      operations::check_name_edit(operations::NameEditing(x));
    });
  }
  void submit(Browser& b) {
    ui::update(b, [&](Browser& x) { operations::apply_name_edit(operations::NameEditing(x), nullptr); });
  }
  bool checked(Browser& b) {
    return test::pump_until([&] { return !b.name_editor.checking; });
  }
};

}  // namespace orvo::browser
