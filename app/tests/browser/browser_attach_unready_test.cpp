// The attach task against a metadata database that is not ready: a program
// of its own, since the process-wide database slot is set once.

#include <gtest/gtest.h>

#include <chrono>

#include "browser/browser.h"
#include "browser/data.h"
#include "db/open.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::browser {
namespace {

using namespace std::chrono_literals;

struct AttachUnready : test::BucketFixture {
  AttachUnready() { test::qt_app(); }
};

TEST_F(AttachUnready, ADatabaseLateByMoreThanFiveSecondsLeavesTheBrowserWithoutIndex) {
  auto opened = db::open(test::fresh_dir("late-db") / "metadata.sqlite", false);
  ASSERT_TRUE(opened) << opened.error().full();
  const std::string key = "late\n" + bucket;

  auto late = Browser::create(direct, shared_text("t"), key);
  data::attach_index(ui::WeakHandle<Browser>(late), key);
  test::pump_until([] { return false; }, 5500ms);
  db::process_slot().set(*opened);
  test::pump_until([] { return false; }, 500ms);
  EXPECT_FALSE(late->namespace_id);
  EXPECT_FALSE(late->database);
  EXPECT_FALSE(late->indexer->state.ns);
  EXPECT_EQ(*late->status.text, kReady);

  // Ready now: the next browser attaches at once.
  auto next = Browser::create(direct, shared_text("t"), key);
  data::attach_index(ui::WeakHandle<Browser>(next), key);
  ASSERT_TRUE(test::pump_until([&] { return next->indexer->state.status_loaded; }));
  EXPECT_TRUE(next->namespace_id);
  EXPECT_FALSE(late->namespace_id);
}

}  // namespace
}  // namespace orvo::browser
