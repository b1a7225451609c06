#pragma once
// The S3-compatible services the system knows by name, the recognition of a
// service from a typed endpoint, and the icon key of a profile.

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

}  // namespace orvo::providers
