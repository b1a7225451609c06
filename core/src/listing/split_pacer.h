#pragma once
// Whether one more shard reader would pay, judged from the listing's own page
// times. Some servers do the whole bucket's work for every request, whatever
// its start key, and answer one request at a time: there every split only
// adds requests, and even requests side by side cost it more than the same
// requests in turn. So a listing starts with one reader, measures how fast
// pages come, and widens by doubling only while the wider step has been seen
// to bring entries in clearly faster than the narrower one; a width that did
// not pay is left again, its shards taking turns.
//
// A width is measured by a window: the pages begun while exactly that many
// readers read. Its rate is entries per second of time during which at least
// one of those pages was being read, so gaps where the consumer held the
// stream up do not count against it. Short pages (a shard's last) are left
// out, and so are pages that end after a shard of the window ended. A
// window that cannot fill so (a probe whose new half ends at once) counts
// as not paying: trying again would cost another split, which is just what
// a server that does not pay cannot afford.
//
// Not thread-safe: the task that polls the stream owns it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::listing {

using ListingClock = std::function<std::chrono::steady_clock::time_point()>;

// A wider step must bring entries in at least this much faster to count as
// paying; below it, the difference is within what a loaded machine jitters.
inline constexpr double kWiderStepGain = 1.25;
// Pages with fewer entries are no evidence.
inline constexpr std::size_t kFullEnoughPage = 500;

class SplitPacer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit SplitPacer(std::size_t limit) : limit_(limit) {}

  // After a scheduling step that began `started` page reads, `running`
  // readers are reading. Returns the window those pages belong to (0 for
  // none), to be handed back with each of them.
  std::uint64_t step(std::size_t running, std::size_t started);
  // A page of window `window` that began at `start` ended at `end`; with
  // `last`, its shard ended with it.
  void page_finished(std::uint64_t window, TimePoint start, TimePoint end, std::size_t entries, bool last);

  // Whether a shard whose page just ended may split in two while `others`
  // other readers run: both halves need a slot within the allowed width, and
  // a width being measured is left alone until its verdict is in.
  bool may_split(std::size_t others) const;
  // The readers that may run and that splits may fill: the widest width
  // shown to pay, or the next doubling of it while that one has not been
  // judged.
  std::size_t allowed() const;

 private:
  struct Window {
    std::uint64_t id = 0;
    std::size_t width = 0;
    bool accepting = true;  // false once fewer readers run
    std::optional<TimePoint> cut;  // when its first shard ended
    std::size_t pending = 0;
    std::vector<std::pair<TimePoint, TimePoint>> spans;
    std::size_t entries = 0;
  };
  void give_up_window();

  std::size_t limit_;
  std::uint64_t next_window_ = 1;
  std::optional<Window> window_;
  std::map<std::size_t, double> rate_;  // entries per second, by width
};

}  // namespace orvo::listing
