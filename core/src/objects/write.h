#pragma once
// Changes of one key: the guarded write that keeps what it replaces in the
// trash, and the folder marker. Both keep the index current.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"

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

}  // namespace orvo::objects
