#pragma once
// The launched main window with the browser view of its selected
// connection: rows found by path, folders waited for until listed.

#include <gtest/gtest.h>

#include <QTest>
#include <string>
#include <variant>

#include "browser/browser.h"
#include "browser/view/view.h"
#include "support/launched_window.h"

namespace orvo::test {

struct BrowserWindow : LaunchedWindow {
  using LaunchedWindow::LaunchedWindow;
  browser::view::BrowserView* view = nullptr;
  browser::Browser& b() const { return *view->browser(); }
  // The centre of the painted row of `path` in the file list.
  QPoint at(const std::string& path) const {
    for (std::uint32_t r = 0; r < b().folder_model.rows->size(); ++r) {
      if ((*b().folder_model.rows)[r].path() != path) continue;
      const auto rect = view->element_rect("file:" + std::to_string(r));
      EXPECT_TRUE(rect) << path;
      return rect ? rect->center() : QPoint();
    }
    ADD_FAILURE() << path;
    return {};
  }
  // Launches the window at the given size, opens the first connection and
  // waits for its root to be listed after the connection's first index run:
  // the end of that run lists the folder again from nothing, which would
  // otherwise empty the rows under a test that has just read them.
  void open_first_connection(int width = 1280, int height = 800) {
    ASSERT_NO_FATAL_FAILURE(launch());
    launched.window->resize(width, height);
    ui::update(*ws, [&](workspace_model::Workspace& x) { x.select_connection(0, launched.window); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (view = find<browser::view::BrowserView>("browser")) && view->isVisible(); }, 20000));
    auto& indexer = *b().indexer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return indexer.state.indexed_at.has_value() && std::holds_alternative<indexer::RunIdle>(indexer.state.state);
        },
        60000))
        << "the first index run did not end";
    // The announcement of the run's end reaches the browser through the
    // effect queue.
    QTest::qWait(100);
    ASSERT_NO_FATAL_FAILURE(listed(""));
  }
  // Waits until `folder` is shown with its rows. Generous: a listing of
  // thousands of keys from moto, beside a full suite, can take tens of seconds.
  void listed(const std::string& folder) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return b().folder == folder && !b().listing.loading && !b().folder_model.visible->empty(); }, 60000))
        << folder << " shown: " << b().folder << " loading " << b().listing.loading << " rows " << b().folder_model.visible->size();
    QTest::qWait(50);
  }
};

}  // namespace orvo::test
