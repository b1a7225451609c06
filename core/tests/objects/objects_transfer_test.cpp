// The copy and move engine: its plan, and transfers of a namespace handle
// with no workspace around it, as the desktop program makes them.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "objects/error.h"
#include "objects/transfer.h"

namespace orvo::test {
namespace {

TEST(TransferPlan, SkipsTheTrashOnlyWhenAskedAndStopsPastTheCap) {
  auto entry = [](std::string path, std::uint64_t size, bool dir) {
    Entry e;
    e.path = std::move(path);
    e.size = size;
    e.is_dir = dir;
    return e;
  };
  const std::vector<Entry> batch = {entry("s/d/", 0, true), entry("s/d/a", 3, false),
                                             entry("s/.tavik-trash/", 0, true), entry("s/.tavik-trash/1/a", 5, false),
                                             entry("s/x.tavik-trash", 7, false)};
  objects::TransferPlan plan;
  ASSERT_TRUE(objects::add_to_plan(plan, batch, true, 10));
  EXPECT_EQ(plan.markers, (std::vector<std::string>{"s/d/"}));
  ASSERT_EQ(plan.objects.size(), 2u);
  EXPECT_EQ(plan.objects[1].key, "s/x.tavik-trash");
  EXPECT_EQ(plan.objects[1].size, 7u);
  objects::TransferPlan all;
  ASSERT_TRUE(objects::add_to_plan(all, batch, false, 10));
  EXPECT_EQ(all.markers.size() + all.objects.size(), 5u);

  // Up to the cap exactly, then one entry more.
  std::vector<Entry> more;
  for (std::size_t i = 3; i < 10; ++i) more.push_back(entry(fmt::format("s/{}", i), 1, false));
  ASSERT_TRUE(objects::add_to_plan(plan, std::move(more), true, 10));
  EXPECT_EQ(plan.objects.size() + plan.markers.size(), 10u);
  auto over = objects::add_to_plan(plan, {entry("s/last/", 0, true)}, true, 10);
  ASSERT_FALSE(over);
  EXPECT_NE(over.error().find_detail<objects::TooMany>(), nullptr);
}

}  // namespace
}  // namespace orvo::test
