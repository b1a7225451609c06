#pragma once
// Moving an object or a whole folder inside one storage: copy every object
// to its new key, then take away exactly what was copied. Objects that
// appear under the source while the move runs are left where they are and
// reported, never deleted.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "storage/client.h"

namespace orvo::storage {

struct CopyObjectStep {
  std::string from;
  std::string to;
  std::uint64_t size = 0;
};
struct RemoveStep {
  std::vector<std::string> sources;
};
using CopyStep = std::variant<CopyObjectStep, RemoveStep>;

// How a long move shows progress and learns that the user cancelled it.
// Called from the runtime's threads.
class CopyProgress {
 public:
  virtual ~CopyProgress() = default;
  virtual bool cancelled() const = 0;
  virtual void set_total(std::uint64_t bytes) = 0;
  virtual void add_done(std::uint64_t bytes) = 0;
};

// Carried as the detail of the CoreError of a move that stopped after
// planning; the error's text is `message`.
struct MoveFailure {
  std::string message;
  std::size_t copied = 0;
  // The stop came while taking the source away: some originals may be gone.
  bool originals_touched = false;
};

struct MoveReport {
  std::vector<std::string> written;  // destination keys, in plan order
  // What is still under a moved folder afterwards (written there during the
  // move, or not removable); none when that could not be listed.
  std::optional<std::vector<std::string>> left;
};

struct ListedObject {
  std::string path;
  std::uint64_t size = 0;
};

// `path` moved from `from` to `to`, or none when it does not move.
std::optional<std::string> rebase_path(std::string_view from, std::string_view to, std::string_view path);

// Copy steps in listing order and the closing remove step; fails with
// "source and destination must differ".
Result<std::vector<CopyStep>> plan_copy(const std::vector<ListedObject>& objects, std::string_view from,
                                        std::string_view to, bool is_dir);

// Objects copied at once by a move.
inline constexpr int kCopiesInFlight = 8;

Async<MoveReport> copy_or_move(StorageClient client, std::string from, std::string to, bool is_dir,
                               std::shared_ptr<CopyProgress> progress = nullptr);

}  // namespace orvo::storage
