#pragma once
// The process-wide update record: the public status, the package a check
// chose, the staged update and the generation that decides whose result is
// filed. Views only take copies.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "update/status.h"

namespace orvo::update {

// A verified update waiting to be applied; staging fills it.
struct StagedUpdate {
  std::filesystem::path source;
  std::filesystem::path destination;
  std::filesystem::path cleanup;
  std::filesystem::path program;
  std::string kind;  // "dir" or "installer"
};

struct UpdateShared {
  UpdateStatus status;
  std::optional<PendingPackage> pending;
  std::optional<StagedUpdate> staged;
  std::uint64_t generation = 0;
};

inline constexpr std::string_view kInitialMessage = "打开后会自动检查更新。";

void start_check();
void check_worker(std::uint64_t generation);
UpdateStatus status_snapshot();
// The updates folder inside the data folder, created when missing.
std::expected<std::filesystem::path, std::string> update_dir();

// Runs `fn` under the record's lock.
void with_shared(const std::function<void(UpdateShared&)>& fn);

namespace testing {
// How a check thread is started (default: a detached thread) and what it
// runs (default: check_for_update); empty functions restore the defaults.
void set_check_starter(std::function<void(std::function<void()>)> starter);
void set_check_function(std::function<CheckOutcome()> check);
// Back to the initial record.
void reset_shared();
}  // namespace testing

}  // namespace orvo::update
