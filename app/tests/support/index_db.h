#pragma once
// The metadata database of a desktop test program: one real file, published
// in the process-wide slot that the browser's attach task waits for (the
// slot is set once per process), with a statement runner for checks.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <QApplication>

#include "db/open.h"
#include "support/test_env.h"

namespace orvo::test {

inline db::Database process_database() {
  static db::Database db = [] {
    auto opened = db::open(fresh_dir("app-db") / "metadata.sqlite", false);
    if (!opened) {
      ADD_FAILURE() << opened.error().full();
      std::abort();
    }
    db::process_slot().set(*opened);
    return std::move(*opened);
  }();
  return db;
}

// A metadata database on a file of its own, kept open for the whole test
// program, with the one number a statement reads on a separate connection.
struct DatabaseFile {
  std::filesystem::path path;
  db::Database db;

  explicit DatabaseFile(const std::string& hint) : path(fresh_dir(hint) / "metadata.sqlite") {
    auto opened = db::open(path, false);
    if (!opened) {
      ADD_FAILURE() << opened.error().full();
      std::abort();
    }
    db = std::move(*opened);
  }
  std::int64_t number(const std::string& statement) const {
    auto c = db::open_connection(path);
    EXPECT_TRUE(c) << c.error().full();
    if (!c) return -1;
    auto st = c->prepare(statement);
    EXPECT_TRUE(st) << statement << ": " << st.error().full();
    if (!st) return -1;
    auto row = st->step();
    EXPECT_TRUE(row && *row) << statement;
    return st->int64(0);
  }
};

// Runs `statement` on the writer's connection.
inline void exec_on_writer(const std::string& statement) {
  auto r = process_database().submit_write([statement](db::Connection& c) { return c.exec(statement); }).wait();
  ASSERT_TRUE(r) << statement << ": " << r.error().full();
}

// Turns the Qt event loop until `done` holds; false after `limit`.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orvo::test
