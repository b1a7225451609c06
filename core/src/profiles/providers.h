#pragma once
// The S3-compatible services the system knows by name, the recognition of a
// service from a typed endpoint, the icon key of a profile, the provider
// label connections are grouped and filtered by, and the letter avatar of a
// connection without a logo.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "profiles/profile.h"

namespace orvo::providers {

struct ProviderPreset {
  std::string_view id;
  std::string_view name;
  std::string_view badge;
  std::string_view endpoint;  // "<ACCOUNT_ID>" / "<REGION>" must be replaced by the user
  std::string_view region;
  std::optional<std::string_view> logo;  // "providers/<logo>.svg"
  std::uint32_t color;                    // 0xRRGGBB
  bool virtual_host_style;
};

// The icon key of a connection without a provider logo.
inline constexpr std::string_view kLetter = "letter";

// All 21 presets in picker order.
std::span<const ProviderPreset> presets();
// The preset with exactly this id, or null.
const ProviderPreset* preset(std::string_view id);
// A preset id, or "letter". User information before "@" is dropped here and
// never leaves this function.
std::string_view detect_from_endpoint(std::string_view endpoint);
// The profile's icon when it is "letter" or a preset id; its endpoint's
// service when it has none; "letter" for anything else.
std::string icon_key(const profiles::Profile& profile);

// The provider label of an endpoint, for grouping and filtering: a plain
// substring test of the ASCII-lower-cased text, first match wins; "AWS S3"
// for an empty endpoint, "S3" when nothing matches. Never empty.
std::string_view label_for_endpoint(std::string_view endpoint);

// What a connection's badge shows when no preset applies.
struct Avatar {
  std::string key;     // a preset id, or "letter"
  std::string letter;  // the first grapheme of the name, upper-cased; "S" for an empty name
  std::uint32_t color = 0;  // 0xRRGGBB, one of twelve, by a hash of the connection id
};

// `key` is the connection's icon key, `id` its saved-connection id, `name`
// its display name.
Avatar avatar(std::string_view key, std::uint64_t id, std::string_view name);

// The badge's background: the preset's colour when the key names one, else
// the avatar's own.
std::uint32_t badge_color(const Avatar& avatar);

// Black (0x000000) on a light background, white (0xFFFFFF) on a dark one,
// by luminance without a gamma step.
std::uint32_t contrast_color(std::uint32_t rgb);

}  // namespace orvo::providers
