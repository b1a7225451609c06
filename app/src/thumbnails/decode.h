#pragma once
// Making a tile from an image object's bytes: the format told by the
// content, the header read before the pixels, a box-filter fit into
// 256 x 256, transparency laid over white, and a baseline JPEG of quality 75
// with every component at full resolution and no EXIF or ICC block.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace orvo::thumbnails {

inline constexpr std::uint64_t kMaxPixels = 20'000'000;
inline constexpr int kTileBox = 256;
inline constexpr int kTileQuality = 75;

// Width and height from the header alone; none when no reader knows it.
std::optional<std::pair<std::uint32_t, std::uint32_t>> image_header_size(const std::vector<std::uint8_t>& bytes);

// The tile's size for a picture of w x h: the longer side touches the box.
std::pair<int, int> fitted_size(std::uint32_t w, std::uint32_t h);

// The tile, or none when no tile can be made (not an image, over the pixel
// limit, the encoder failed). Reports no error. Blocking and CPU-bound.
std::optional<std::vector<std::uint8_t>> decode_tile(const std::vector<std::uint8_t>& bytes);

}  // namespace orvo::thumbnails
