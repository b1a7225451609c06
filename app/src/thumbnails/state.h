#pragma once
// The thumbnail state a browser keeps for its life, on the UI thread: a
// cache key is absent, pending (its load runs), loaded (a tile to draw) or
// failed (with the time, so it is asked again only after 60 seconds).

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <QImage>

#include "entry/entry.h"

namespace orvo::thumbnails {

// Every tile counts 256 KiB against 32 MiB: at most 128 tiles.
inline constexpr std::uint64_t kTileCost = 262'144;
inline constexpr std::uint64_t kTileBudget = 33'554'432;
inline constexpr std::size_t kFailedLimit = 4096;
inline constexpr std::chrono::seconds kRetryAfter{60};

struct ThumbnailState {
  // Decoded once when stored, so painting never decodes.
  std::unordered_map<std::string, QImage> thumbnail_tiles;
  std::deque<std::string> thumbnail_order;  // oldest stored first
  std::uint64_t thumbnail_bytes = 0;
  // The UI clock's time of the failure (ui::clock(), injectable).
  std::unordered_map<std::string, std::chrono::nanoseconds> thumbnail_failed;
  std::unordered_set<std::string> thumbnail_pending;
  bool thumbnail_error_shown = false;  // never cleared
  bool shared_warning_shown = false;   // cleared when the sharing setting changes
  // Whether the tiles come from the shared cache (the profile's flag).
  bool shared = false;
};

// A tile asked for: the visible position it was asked at, its entry and key.
struct TileRequest {
  std::size_t position;
  Entry entry;
  std::string key;
};

}  // namespace orvo::thumbnails
