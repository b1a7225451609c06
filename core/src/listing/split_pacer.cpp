#include "listing/split_pacer.h"

#include <algorithm>

namespace orvo::listing {

namespace {

using Span = std::pair<SplitPacer::TimePoint, SplitPacer::TimePoint>;

// Time during which at least one of the spans was open.
std::chrono::steady_clock::duration covered(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end());
  std::chrono::steady_clock::duration total{0};
  std::optional<Span> run;
  for (const auto& [from, to] : spans) {
    const auto end = std::max(from, to);
    if (run && from <= run->second) {
      run->second = std::max(run->second, end);
      continue;
    }
    if (run) total += run->second - run->first;
    run.emplace(from, end);
  }
  if (run) total += run->second - run->first;
  return total;
}

}  // namespace

std::uint64_t SplitPacer::step(std::size_t running, std::size_t started) {
  if (window_ && running > window_->width) {
    // Widening on purpose: the window's width was passed, not refuted.
    window_.reset();
  } else if (window_ && running < window_->width) {
    window_->accepting = false;
    if (window_->pending == 0) give_up_window();
  }
  if (!window_ && running > 0 && !rate_.contains(running)) {
    window_ = Window{next_window_++, running, true, std::nullopt, 0, {}, 0};
  }
  if (!window_ || !window_->accepting) return 0;
  window_->pending += started;
  return window_->id;
}

void SplitPacer::page_finished(std::uint64_t window, TimePoint start, TimePoint end, std::size_t entries,
                               bool last) {
  if (!window_ || window != window_->id) return;
  if (window_->pending > 0) --window_->pending;
  // The stream learns of a shard's end only when it gets to that page; a
  // page still being read after it was read partly by fewer readers.
  const bool side_by_side = !window_->cut || end <= *window_->cut;
  if (entries >= kFullEnoughPage && side_by_side) {
    window_->spans.emplace_back(start, end);
    window_->entries += entries;
  }
  if (last) window_->cut = std::min(end, window_->cut.value_or(end));
  if (window_->spans.size() >= std::max<std::size_t>(2, window_->width)) {
    // A clock that did not move gives every width the same huge rate, which
    // never counts as paying.
    const double seconds = std::max(std::chrono::duration<double>(covered(window_->spans)).count(), 1e-9);
    rate_[window_->width] = static_cast<double>(window_->entries) / seconds;
    window_.reset();
    return;
  }
  if (!window_->accepting && window_->pending == 0) give_up_window();
}

void SplitPacer::give_up_window() {
  // One reader is what the others are measured against, never a verdict;
  // its window is simply measured again with the next shard.
  if (window_->width > 1) rate_[window_->width] = 0;
  window_.reset();
}

std::size_t SplitPacer::allowed() const {
  const auto solo = rate_.find(1);
  if (solo == rate_.end()) return 1;  // nothing to compare a wider width with
  std::size_t best = 1;
  double best_rate = solo->second;
  for (const auto& [width, rate] : rate_) {
    if (width <= best) continue;
    if (rate < kWiderStepGain * best_rate) return std::min(limit_, best);
    best = width;
    best_rate = rate;
  }
  return std::min(limit_, best * 2);
}

bool SplitPacer::may_split(std::size_t others) const {
  const std::size_t width = allowed();
  if (others + 2 > width) return false;
  return !window_ || window_->width < width;
}

}  // namespace orvo::listing
