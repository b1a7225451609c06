#pragma once
// The public update status, what a check produces, and the update log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::update {

enum class UpdateState : std::uint8_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Found = 3,
  Downloading = 4,
  Ready = 5,
  Applying = 6,
  Failed = 7,
};

struct UpdateStatus {
  std::string current_version;
  std::string notes;
  std::string message;
  std::optional<std::string> latest_version;
  std::optional<std::string> error;
  std::optional<std::string> download_url;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  bool can_auto_update = false;
  bool staged = false;
  UpdateState state = UpdateState::Idle;
};

struct PendingPackage {
  std::string url;
  std::string sha256;
  std::string file;
  std::string version;
  std::uint64_t size = 0;

  bool operator==(const PendingPackage&) const = default;
};

struct CheckOutcome {
  UpdateStatus status;
  std::optional<PendingPackage> pending;
};

CheckOutcome up_to_date_outcome(std::string message);
// The check completes notes, versions, address, size and the package.
CheckOutcome found_outcome(std::string message);
// Also writes the text to the update log.
CheckOutcome failed_outcome(std::string text);

// $XDG_CACHE_HOME/tavik, created 0700; none when it cannot be had.
std::optional<std::filesystem::path> data_dir();
// The same, or what a person is told when it cannot be had: the folder and
// why when it is refused for another owner or for others' write access,
// else "找不到用户目录".
std::expected<std::filesystem::path, std::string> checked_data_dir();
// One "[update] " line on standard error (unless echo_log is off) and one
// line in update.log; never fails.
void append_log(std::string_view text);
// The command-line check prints its line itself: no echo on standard error.
void set_echo_log(bool on);

}  // namespace orvo::update
