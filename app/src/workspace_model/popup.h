#pragma once
// The workspace's one popup menu, as the opener asked for it and as it is
// drawn: its items, what opened it and where.

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::workspace_model {

struct PopupRequest {
  std::uint8_t kind = 0;      // 0 to 6
  std::uint8_t sub_kind = 0;  // kind 4 only: which wizard picker
  std::uint64_t connection_id = 0;  // kind 5 only
};

struct PopupItem {
  std::string label;
  bool ticked = false;
};

struct Popup {
  std::vector<PopupItem> items;
  PopupRequest request;
  float x = 0;
  float y = 0;
};

}  // namespace orvo::workspace_model
