#pragma once
// Changes of one key: the guarded write, which can keep what it replaces in
// the trash, and the folder marker. Both keep the index current.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/error.h"
#include "objects/namespace.h"
#include "objects/read.h"

namespace orvo::objects {

struct IfMatch {
  // Compared without its surrounding double quotes; none: the object must
  // have no ETag either.
  std::optional<std::string> etag;
};
struct CreateOnly {};
struct Overwrite {};
using WriteCondition = std::variant<IfMatch, CreateOnly, Overwrite>;

// How the agent's tools and the desktop's editor each want the write done.
struct WriteOptions {
  std::optional<std::string> content_type;
  // An object that is replaced is first copied into the trash.
  bool keep_replaced = false;
  // A key that names nothing as spelt writes over the object stored under
  // another Unicode form of the name (the one the caller sees listed)
  // instead of adding a twin.
  bool resolve_spelling = false;
  // A failed condition is the outcome's `refused`, not a Conflict error; an
  // object missing under IfMatch is then the storage's NotFound, and a failed
  // write is left to the caller, not reported for re-index.
  bool refusal_as_answer = false;
  // The object's properties are read back after the write; the index takes
  // their size and modified time.
  bool read_back = false;
};

struct WriteOutcome {
  // The new object's, as the storage sent it; with read_back only when the
  // write's own answer carried it (`properties` has the one read back).
  std::optional<std::string> etag;
  std::optional<std::string> trash;  // trash key of the kept copy of the replaced object
  bool weak = false;                 // condition checked only by a stat before the write
  std::optional<Properties> properties;  // with read_back
  // With refusal_as_answer: why nothing was written (current_etag only when
  // the check before the write saw it).
  std::optional<Conflict> refused;
};

// Stores `content` as the whole object at `key` under `condition`. The
// condition is checked against a stat first and also sent with the write
// where the storage enforces it. A write refused only on a retry, after an
// attempt whose answer was lost, is checked against what is stored: when it
// is this content the write succeeded. A kept copy is dropped again only
// when the storage certainly wrote nothing. The index then holds the object.
// Errors: Conflict, a key ending in "/" (InvalidInput), storage errors, and
// the index's for a handle whose index failures fail changes.
boost::asio::awaitable<Result<WriteOutcome>> write(const Namespace& ns, std::string key, std::string content,
                                                   WriteCondition condition, WriteOptions options = {});

// The folder marker of `key` ("/" appended when missing); returns its key.
boost::asio::awaitable<Result<std::string>> create_folder(const Namespace& ns, std::string key);

// Stores `bytes` at `key` unconditionally and keeps it out of the index and
// the journal: for files derived from others (shared thumbnail tiles).
boost::asio::awaitable<Result<void>> put_derived(const Namespace& ns, std::string key, std::vector<std::uint8_t> bytes,
                                                 std::optional<std::string> content_type);

}  // namespace orvo::objects
