// The folder model without a window: a batch merged into the order gives
// what ordering every row again gives, with the inserted ranges; when a
// batch may be merged; and the browser keeping its cursor on its row while
// batches arrive.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/folder_model.h"
#include "browser/navigation.h"
#include "storage/client.h"
#include "support/qt_app.h"

namespace orvo::browser {
namespace {

// Rows built from a seeded generator, so a run can be repeated. The tests write down no expected
// order for them; they compare with model::visible_order over the same rows.
std::vector<RowHandle> shuffled_rows(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<RowHandle> out;
  for (std::size_t i = 0; i < n; ++i) {
    Entry e;
    e.is_dir = rng() % 5 == 0;
    // Few distinct names and sizes, so that ties reach the path and the
    // listing order.
    static const char* heads[] = {"a", "A", "b", "B", "c", "é", "日"};
    e.name = fmt::format("{}{}", heads[rng() % std::size(heads)], rng() % 4);
    // Every third row has no "~i" part, so rows 3 and 6, both files drawn as "a1", share the path
    // "d/a1" and only their place in the listing tells them apart. The other rows get a path of
    // their own.
    e.path = fmt::format("d/{}{}{}", e.name, i % 3 == 0 ? "" : fmt::format("~{}", i), e.is_dir ? "/" : "");
    // Every eleventh row, from row 0 on, goes under .orvo/, which gives the show_sync cases
    // something to differ on. The path is replaced whole, so a folder here has no trailing slash.
    if (i % 11 == 0) e.path = "d/.orvo/" + e.name;
    e.size = rng() % 3;
    // About a quarter of the rows keep no time at all, so the Modified cases also order rows
    // without one.
    if (rng() % 4 != 0) e.modified = static_cast<std::int64_t>(rng() % 3);
    out.push_back(model::row_from_entry(std::move(e)));
  }
  return out;
}

// Feeds the same 700 rows batch by batch through append and, after each batch, compares the merged
// order with one computed afresh over all rows so far.
TEST(FolderModel, MergedBatchesGiveTheFullOrder) {
  struct Case {
    SortKey key;
    bool ascending;
    std::string filter;
    bool show_sync;
    bool with_sizes;
  };
  // The filter "zz" matches none of the names. Its appends must still return a value, with no
  // ranges in it, because an absent value means that the batch was not merged.
  const Case cases[] = {
      {SortKey::Name, true, "", false, false},    {SortKey::Name, false, "", true, false},
      {SortKey::Size, true, "", false, true},     {SortKey::Size, false, "", false, false},
      {SortKey::Modified, true, "", false, false}, {SortKey::Modified, false, "", true, false},
      {SortKey::Name, true, "a", false, false},   {SortKey::Name, true, "日", true, false},
      {SortKey::Name, true, "zz", false, false},
  };
  const std::vector<RowHandle> all = shuffled_rows(700, 3);
  // Each value ends the batch that starts at the one before it, so the batches hold 0, 1, 1, 48,
  // 1, 249, 399 and 1 rows.
  const std::size_t cuts[] = {0, 1, 2, 50, 51, 300, 699, 700};  // batch ends, an empty one among them
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("key {} asc {} filter '{}'", static_cast<int>(c.key), c.ascending, c.filter));
    FolderModel m;
    m.sort_key = c.key;
    m.sort_ascending = c.ascending;
    m.filter = c.filter;
    m.show_sync_data = c.show_sync;
    if (c.with_sizes) {
      auto sizes = std::make_shared<FolderSizeMap>();
      for (const auto& r : all) {
        // Only folders whose path has an even length get a size, so the size order meets folders
        // with and without a known one.
        if (r->entry.is_dir && r->path().size() % 2 == 0) (*sizes)[r->path()] = {static_cast<std::int64_t>(r->path().size()), 1, 0};
      }
      m.folder_sizes = sizes;
    }
    ui::UpdateScope scope;
    // An empty order, installed with the model's present inputs and a fresh request number, counts
    // as current. Without a current order the first append could not merge.
    m.set_order(std::make_shared<const VisibleList>(), m.inputs(), m.request_order());
    std::size_t from = 0;
    for (const std::size_t to : cuts) {
      std::vector<RowHandle> batch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                   all.begin() + static_cast<std::ptrdiff_t>(to));
      const VisibleList before = *m.visible;
      auto inserted = m.append(batch);
      ASSERT_TRUE(inserted) << to;
      const VisibleList full =
          model::visible_order(*m.rows, c.filter, c.key, c.ascending, m.folder_sizes.get(), c.show_sync);
      ASSERT_EQ(*m.visible, full) << to;
      // Taking the inserted ranges out again leaves the order before.
      VisibleList rest = *m.visible;
      std::size_t added = 0;
      // The ranges are positions in the finished order, so they are taken out from the back;
      // erasing an early one first would shift those after it. With a d f g h z and ranges at 0, 3
      // and 5, removing z, g and then a leaves d f h.
      for (auto it = inserted->rbegin(); it != inserted->rend(); ++it) {
        ASSERT_EQ(it->kind, RangeChange::Kind::Inserted);
        ASSERT_GT(it->count, 0u);
        // The visible list holds indexes into the rows, and a batch is put at their end, so each
        // index in an inserted range must be at least `from`.
        for (std::size_t p = it->first; p < it->first + it->count; ++p) EXPECT_GE(rest[p], from) << "an old row";
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(it->first),
                   rest.begin() + static_cast<std::ptrdiff_t>(it->first + it->count));
        added += it->count;
      }
      EXPECT_EQ(rest, before) << to;
      EXPECT_EQ(added, m.visible->size() - before.size());
      for (std::size_t k = 1; k < inserted->size(); ++k) {
        // Strictly greater, so that touching runs have to be reported as one. After a run at 3 of
        // length 2 the next may start at 6, but not at 5.
        EXPECT_GT((*inserted)[k].first, (*inserted)[k - 1].first + (*inserted)[k - 1].count) << "runs apart";
      }
      from = to;
    }
  }
}

// Each case starts from ten rows in a current name order, makes one change and appends ten more.
// Whether append returns a value tells whether it merged.
TEST(FolderModel, OnlyACurrentOrderTakesABatchByMerging) {
  const std::vector<RowHandle> all = shuffled_rows(20, 9);
  const std::vector<RowHandle> first(all.begin(), all.begin() + 10), second(all.begin() + 10, all.end());
  struct Case {
    const char* what;
    std::function<void(FolderModel&)> change;
    bool merges;
  };
  const Case cases[] = {
      {"nothing changed", [](FolderModel&) {}, true},
      {"a filter typed", [](FolderModel& m) { m.filter = "a"; }, false},
      {"another sort key", [](FolderModel& m) { m.sort_key = SortKey::Modified; }, false},
      {"the direction flipped", [](FolderModel& m) { m.sort_ascending = false; }, false},
      {"the .orvo flag", [](FolderModel& m) { m.show_sync_data = true; }, false},
      {"other rows", [](FolderModel& m) { m.rows = std::make_shared<const RowList>(); }, false},
      {"an order asked for and not shown yet", [](FolderModel& m) { m.request_order(); }, false},
      {"new sizes, name order", [](FolderModel& m) { m.folder_sizes = std::make_shared<const FolderSizeMap>(); }, true},
      {"new sizes, size order",
       [](FolderModel& m) {
         // The model is first brought to a current size order, so that the refusal comes from the
         // new size map alone and not from the changed sort key. In name order the same new map
         // does not stop a merge.
         m.sort_key = SortKey::Size;
         const auto g = m.request_order();
         m.set_order(std::make_shared<const VisibleList>(model::visible_order(*m.rows, "", SortKey::Size, true, nullptr,
                                                                              false)),
                     m.inputs(), g);
         m.folder_sizes = std::make_shared<const FolderSizeMap>();
       },
       false},
  };
  for (const Case& c : cases) {
    ui::UpdateScope scope;
    FolderModel m;
    m.append(first);
    const auto g = m.request_order();
    m.set_order(std::make_shared<const VisibleList>(model::visible_order(*m.rows, "", SortKey::Name, true, nullptr, false)),
                m.inputs(), g);
    c.change(m);
    // Counted after the change, because the "other rows" case empties the list: there the rows go
    // from 0 to 10, in the other cases from 10 to 20.
    const std::size_t rows_before = m.rows->size();
    EXPECT_EQ(m.append(second).has_value(), c.merges) << c.what;
    EXPECT_EQ(m.rows->size(), rows_before + second.size()) << c.what << ": the rows grow either way";
  }
}

// The second argument of append limits how many separate places a batch may land in. A refused
// batch still joins the rows, and merging works again once a new order is set.
TEST(FolderModel, ABatchThatWouldScatterPastTheLimitIsNotMerged) {
  auto rows_named = [](std::vector<std::string> names) {
    std::vector<RowHandle> out;
    for (auto& n : names) {
      Entry e;
      // The path is copied before the name is moved out of `n`; the other way round it could come
      // out empty.
      e.path = n;
      e.name = std::move(n);
      out.push_back(model::row_from_entry(std::move(e)));
    }
    return out;
  };
  ui::UpdateScope scope;
  FolderModel m;
  m.set_order(std::make_shared<const VisibleList>(), m.inputs(), m.request_order());
  ASSERT_TRUE(m.append(rows_named({"b", "d", "f"})));
  // Two places (before "b", between "d" and "f") against a limit of one.
  EXPECT_FALSE(m.append(rows_named({"a", "e"}), 1));
  EXPECT_EQ(m.rows->size(), 5u);
  EXPECT_FALSE(m.order_current()) << "the rows grew past the order";
  // The rows are now b d f a e while the order covers only the first three, so a full order is
  // needed before the next merge.
  const auto g = m.request_order();
  m.set_order(std::make_shared<const VisibleList>(model::visible_order(*m.rows, "", SortKey::Name, true, nullptr, false)),
              m.inputs(), g);
  // In key order a batch lands in one place.
  auto inserted = m.append(rows_named({"g", "h", "i"}), 1);
  ASSERT_TRUE(inserted);
  // a b d e f take positions 0 to 4, so g h i form one run of three starting at 5.
  EXPECT_EQ(*inserted, (std::vector<RangeChange>{{RangeChange::Kind::Inserted, 5, 3}}));
}

// An order is a list of row indexes, so it stays valid for another row list only if that list has
// the same rows in the same places. One row fewer or two neighbours swapped is refused.
TEST(FolderModel, TheCompleteListingKeepsTheOrderOnlyWithTheSameRows) {
  ui::UpdateScope scope;
  const std::vector<RowHandle> all = shuffled_rows(30, 4);
  FolderModel m;
  m.set_order(std::make_shared<const VisibleList>(), m.inputs(), m.request_order());
  m.append(all);
  const SharedVisible shown = m.visible;
  EXPECT_FALSE(m.adopt_same_rows(std::make_shared<const RowList>(RowList::of({all.begin(), all.end() - 1}))));
  std::vector<RowHandle> swapped = all;
  std::swap(swapped[3], swapped[4]);
  EXPECT_FALSE(m.adopt_same_rows(std::make_shared<const RowList>(RowList::of(swapped))));
  auto same = std::make_shared<const RowList>(RowList::of(all));
  EXPECT_TRUE(m.adopt_same_rows(same));
  // These compare pointers: the model now holds the new row list itself, and the very same order
  // object as before.
  EXPECT_EQ(m.rows, same);
  EXPECT_EQ(m.visible, shown);
  EXPECT_TRUE(m.order_current());
}

// A client only because a browser needs one; the test using it puts its rows in by hand and loads
// no listing.
storage::StorageClient idle_client() {
  storage::ClientConfig c;
  c.bucket = "never";
  c.region = "us-east-1";
  c.endpoint = "http://127.0.0.1:9";
  return *storage::StorageClient::create(c);
}

Entry named(std::string name) {
  Entry e;
  e.path = name;
  e.name = std::move(name);
  return e;
}

// A growing listing in the browser: the cursor and the anchor stay on their
// rows as rows arrive above them, the selection keeps its rows, and the
// views hear of each inserted range.
TEST(FolderModel, BatchesInTheBrowserMoveCursorAndAnchorWithTheirRows) {
  test::qt_app();
  auto b = Browser::create(idle_client(), shared_text("t"), "k");
  std::vector<OrderChange> heard;
  auto sub = b->folder_model.subscribe([&](const OrderChange& c) { heard.push_back(c); });
  ui::update(*b, [](Browser& x) {
    x.folder_model.rows = data::rows_from_cached({named("d"), named("f"), named("h")});
    data::apply_view(data::ListedRows(x));
    // The first call puts anchor and cursor at 1; the second extends the selection, so only the
    // cursor goes on to 2.
    select_index(Navigator(x), 1, false, false);  // f
    select_index(Navigator(x), 2, true, false);   // f, h
  });
  ui::update(*b, [](Browser& x) {
    data::add_batch(data::ListedRows(x), data::rows_from_live({named("a"), named("g"), named("z")}));
  });
  auto names = [&] {
    std::vector<std::string> out;
    for (std::size_t p = 0; p < b->folder_model.visible->size(); ++p) out.push_back(b->visible_row(p)->name());
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "d", "f", "g", "h", "z"}));
  // One row (a) arrived above f, which moves the anchor from 1 to 2; two (a and g) arrived above
  // h, which moves the cursor from 2 to 4.
  EXPECT_EQ(b->selection_model.anchor, 2u);  // f
  EXPECT_EQ(b->selection_model.cursor, 4u);  // h
  std::vector<std::string> selected;
  for (const Entry& e : *b->selection_model.entries) selected.push_back(e.name);
  EXPECT_EQ(selected, (std::vector<std::string>{"f", "h"}));
  ASSERT_FALSE(heard.empty());
  // Positions count in the new order: a at 0, g at 3, z at 5.
  const std::vector<RangeChange> want = {{RangeChange::Kind::Inserted, 0, 1},
                                         {RangeChange::Kind::Inserted, 3, 1},
                                         {RangeChange::Kind::Inserted, 5, 1}};
  EXPECT_EQ(heard.back().ranges, want);

  // A new sort is a new order: positions stay where they are.
  ui::update(*b, [](Browser& x) {
    x.folder_model.sort_ascending = false;
    data::apply_view(data::ListedRows(x));
  });
  EXPECT_EQ(names(), (std::vector<std::string>{"z", "h", "g", "f", "d", "a"}));
  // The numbers stay but the rows under them change: in z h g f d a the anchor is now on g and the
  // cursor on d.
  EXPECT_EQ(b->selection_model.anchor, 2u);
  EXPECT_EQ(b->selection_model.cursor, 4u);
  EXPECT_EQ(heard.back().ranges, (std::vector<RangeChange>{{RangeChange::Kind::Moved, 0, 6}}));
  // Rows that are not the ones ordered: the batch orders all again.
  ui::update(*b, [](Browser& x) {
    // Replacing the rows without apply_view leaves the order out of date, so the batch cannot
    // merge. The descending sort set above still holds and puts n before m.
    x.folder_model.rows = data::rows_from_cached({named("m")});
    data::add_batch(data::ListedRows(x), data::rows_from_live({named("n")}));
  });
  EXPECT_EQ(names(), (std::vector<std::string>{"n", "m"}));
  // With two rows left, positions 4 and 2 are both past the end, so cursor and anchor are cleared.
  EXPECT_FALSE(b->selection_model.cursor);
  EXPECT_FALSE(b->selection_model.anchor);
}

}  // namespace
}  // namespace orvo::browser
