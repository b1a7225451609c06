// When a listing may add shard readers, from page times given by hand: a
// server that answers one request at a time never earns more than the
// probing split, one that answers side by side earns doubling up to the
// limit, and idle time, short pages or pages of another width do not skew
// the verdict.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "listing/split_pacer.h"

namespace orvo::listing {
namespace {

// One event of a listing, times in milliseconds: the end of a scheduling
// step, or a finished page begun by the n-th step (the last of its shard).
struct Event {
  enum Kind { Step, Page, LastPage } kind;
  std::size_t a = 0, b = 0;  // running and started, or the step and entries
  long long from = 0, to = 0;
};
Event step(std::size_t running, std::size_t started) { return {Event::Step, running, started}; }
Event page(std::size_t begun_by, long long from, long long to, std::size_t entries = 1000) {
  return {Event::Page, begun_by, entries, from, to};
}
Event last_page(std::size_t begun_by, long long from, long long to, std::size_t entries) {
  return {Event::LastPage, begun_by, entries, from, to};
}

std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Plays events against a pacer, keeping the windows its steps handed out.
struct Player {
  SplitPacer pacer;
  std::vector<std::uint64_t> windows;
  explicit Player(std::size_t limit) : pacer(limit) {}
  Player& play(const std::vector<Event>& events) {
    for (const auto& e : events) {
      if (e.kind == Event::Step) {
        windows.push_back(pacer.step(e.a, e.b));
      } else {
        const auto t0 = SplitPacer::TimePoint{};
        pacer.page_finished(windows.at(e.a), t0 + std::chrono::milliseconds(e.from),
                            t0 + std::chrono::milliseconds(e.to), e.b, e.kind == Event::LastPage);
      }
    }
    return *this;
  }
};

// Steps 0 and 1: one reader reads two pages of 100 ms.
std::vector<Event> solo() { return {step(1, 1), page(0, 0, 100), step(1, 1), page(1, 100, 200)}; }
// Step 2: the probe's two readers, each page taking `ms`.
std::vector<Event> probe(long long ms) { return {step(2, 2), page(2, 200, 200 + ms), page(2, 200, 200 + ms)}; }

TEST(SplitPacer, WidensOnlyWhereWiderStepsBringEntriesFaster) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::vector<Event> events;
    std::size_t allowed;
    bool split_alone;  // may a shard split while it is the only one running
  };
  const Case cases[] = {
      {"nothing measured yet", 8, {step(1, 1), page(0, 0, 100)}, 1, false},
      {"solo measured: probe one split", 8, solo(), 2, true},
      {"limit one never splits", 1, solo(), 1, false},
      // Side by side, each page takes twice as long: no gain, back to one.
      {"serial server", 8, solo() + probe(200), 1, false},
      {"gain below the threshold", 8, solo() + probe(170), 1, false},
      {"parallel server doubles", 8, solo() + probe(100), 4, true},
      {"limit caps the doubling", 3, solo() + probe(100), 3, true},
      {"parallel server reaches the limit",
       8,
       solo() + probe(100) +
           std::vector<Event>{step(4, 4), page(3, 300, 400), page(3, 300, 400), page(3, 300, 400),
                              page(3, 300, 400)},
       8,
       true},
      // Two pays, four does not: stay at two.
      {"stops at the widest paying width",
       8,
       solo() + probe(100) +
           std::vector<Event>{step(4, 4), page(3, 300, 500), page(3, 300, 500), page(3, 300, 500),
                              page(3, 300, 500)},
       2,
       true},
      // Gaps while the consumer held the stream are not page time: without
      // them the solo pages are as fast as the side-by-side ones.
      {"consumer gaps do not count",
       8,
       {step(1, 1), page(0, 0, 100), step(1, 1), page(1, 5000, 5100), step(2, 2), page(2, 5100, 5300),
        page(2, 5100, 5300)},
       1,
       false},
      // A page of a window already closed is no evidence for the next one.
      {"pages of another window are left out",
       8,
       solo() + std::vector<Event>{step(2, 2), page(1, 150, 210), page(2, 200, 300), page(2, 200, 400)},
       1,
       false},
      // A listing handed several shards has no solo rate to compare with.
      {"no solo rate, no split", 8, {step(2, 2), page(0, 0, 100), page(0, 0, 100)}, 1, false},
      // The solo rate comes when one shard is left: then the two compare.
      {"solo rate measured late",
       8,
       {step(2, 2), page(0, 0, 100), page(0, 0, 100), step(1, 0), step(1, 1), page(2, 100, 200), step(1, 1),
        page(3, 200, 300)},
       4,
       true},
      // The only shard ended before two pages: the solo rate is taken from
      // the next shard, and is not lost.
      {"solo window of a shard that ended",
       8,
       {step(1, 1), last_page(0, 0, 50, 100), step(0, 0), step(1, 1), page(2, 50, 150), step(1, 1),
        page(3, 150, 250), step(2, 2), page(4, 250, 450), page(4, 250, 450)},
       1,
       false},
      // A shard's short last page says little about the rate: the solo rate
      // comes from the next shard's full pages.
      {"short pages are no evidence",
       8,
       {step(1, 1), page(0, 0, 100), step(1, 1), last_page(1, 100, 190, 10), step(0, 0), step(1, 1),
        page(3, 190, 290), step(1, 1), page(4, 290, 390), step(2, 2), page(5, 390, 640), page(5, 390, 640)},
       1,
       false},
      // A clock that does not move shows no gain anywhere.
      {"still clock",
       8,
       {step(1, 1), page(0, 0, 0), step(1, 1), page(1, 0, 0), step(2, 2), page(2, 0, 0), page(2, 0, 0)},
       1,
       false},
  };
  for (const auto& c : cases) {
    Player p(c.limit);
    p.play(c.events);
    EXPECT_EQ(p.pacer.allowed(), c.allowed) << c.name;
    EXPECT_EQ(p.pacer.may_split(0), c.split_alone) << c.name;
  }
}

// After the probe's step `probe_step`: its new half ends after one short
// page, and the old half's page then ends alone. The window shows nothing
// about side-by-side reading.
std::vector<Event> cut_short(std::size_t probe_step, long long at) {
  return {last_page(probe_step, at, at + 10, 10), step(1, 0), page(probe_step, at, at + 200)};
}

TEST(SplitPacer, ProbeCutShortCountsAsNotPaying) {
  Player p(8);
  p.play(solo() + std::vector<Event>{step(2, 2)});
  // While the probe is measured, no second split.
  EXPECT_FALSE(p.pacer.may_split(0));
  p.play(cut_short(2, 200));
  EXPECT_EQ(p.pacer.allowed(), 1u);
  EXPECT_FALSE(p.pacer.may_split(0));
}

TEST(SplitPacer, PagesReadPartlyAfterAShardOfTheWindowEndedAreNoEvidence) {
  // The old half restarts before the stream has seen the new half's end:
  // that next page is read partly alone, though begun while two readers
  // counted. Taken as evidence, its quick end would look like a gain.
  Player p(8);
  p.play(solo() + std::vector<Event>{step(2, 2), page(2, 200, 300), step(2, 1), last_page(2, 200, 320, 10),
                                     step(1, 0), page(3, 300, 340)});
  EXPECT_EQ(p.pacer.allowed(), 1u);
  EXPECT_FALSE(p.pacer.may_split(0));
  // A last page full enough still counts, with the pages begun before it.
  Player q(8);
  q.play(solo() + std::vector<Event>{step(2, 2), last_page(2, 200, 300, 900), page(2, 200, 300)});
  EXPECT_EQ(q.pacer.allowed(), 4u);
}

TEST(SplitPacer, RampingUpFillsTheWidthThenWaitsForItsVerdict) {
  Player p(8);
  p.play(solo() + probe(100));
  ASSERT_EQ(p.pacer.allowed(), 4u);
  // Both halves of a split fit into four while two others run, not three.
  EXPECT_TRUE(p.pacer.may_split(2));
  EXPECT_FALSE(p.pacer.may_split(3));
  // Three readers on the way to four: splitting goes on, and the page begun
  // at three is no evidence for four.
  p.play({step(3, 1)});
  EXPECT_TRUE(p.pacer.may_split(1));
  p.play({step(4, 1), page(3, 300, 400), page(4, 300, 400), step(4, 1), page(5, 300, 400)});
  EXPECT_FALSE(p.pacer.may_split(0));
  p.play({step(4, 2), page(6, 300, 400), page(6, 300, 400)});
  EXPECT_EQ(p.pacer.allowed(), 8u);
  EXPECT_TRUE(p.pacer.may_split(6));
}

}  // namespace
}  // namespace orvo::listing
