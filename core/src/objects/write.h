#pragma once
// Changes of one key: the guarded write that keeps what it replaces in the
// trash, and the folder marker. Both keep the index current.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"
#include "objects/read.h"

namespace orvo::objects {

struct IfMatch {
  std::string etag;  // compared with every surrounding double quote removed
};
struct CreateOnly {};
struct Overwrite {};
using WriteCondition = std::variant<IfMatch, CreateOnly, Overwrite>;

struct WriteOutcome {
  std::optional<std::string> etag;   // the new object's, as the storage sent it
  std::optional<std::string> trash;  // trash key of the kept copy of the replaced object
  bool weak = false;                 // condition checked only by a stat before the write
};

// Stores `content` as the whole object at `key` (or at the key's stored
// spelling when only that exists) under `condition`. The condition is
// checked against a stat first and also sent with the write where the
// storage enforces it. With `keep_replaced`, an object that is replaced is
// first copied into the trash. A write refused only on a retry, after an
// attempt whose answer was lost, is checked against what is stored: when it
// is this content the write succeeded. A kept copy is dropped again only
// when the storage certainly wrote nothing.
// Errors: Conflict, a key ending in "/" (InvalidInput), storage errors.
boost::asio::awaitable<Result<WriteOutcome>> write(const Namespace& ns, std::string key, std::string content,
                                                   WriteCondition condition, bool keep_replaced);

// The folder marker of `key` ("/" appended when missing); returns its key.
boost::asio::awaitable<Result<std::string>> create_folder(const Namespace& ns, std::string key);

// An edited text saved back as the desktop's editor does it: nothing goes
// to the trash, the key is taken as spelt, and a refusal is an answer, not
// an error.
struct SaveRequest {
  enum class Guard {
    CreateOnly,   // the name must be free
    SameVersion,  // the stored ETag must still be `expected_etag`
    None,
  };
  std::string key;
  std::string content;
  std::optional<std::string> content_type;
  Guard guard = Guard::SameVersion;
  std::optional<std::string> expected_etag;  // without quotes; none: the object had none
};
enum class SaveRefusal { NameTaken, Changed };
// The object's properties read back after the write, or why it was refused.
using SaveResult = std::variant<Properties, SaveRefusal>;

// The guard is checked by a request first and sent with the write where the
// storage enforces it. A refusal met on a retry, after an attempt whose
// answer was lost, is compared with what is stored: when that is this
// content the save succeeded. The index then holds the object with the
// size and modified time read back. Errors: storage errors, and the index's
// for a handle whose index failures fail changes.
boost::asio::awaitable<Result<SaveResult>> save(const Namespace& ns, SaveRequest request);

// Stores `bytes` at `key` unconditionally and keeps it out of the index and
// the journal: for files derived from others (shared thumbnail tiles).
boost::asio::awaitable<Result<void>> put_derived(const Namespace& ns, std::string key, std::vector<std::uint8_t> bytes,
                                                 std::optional<std::string> content_type);

}  // namespace orvo::objects
