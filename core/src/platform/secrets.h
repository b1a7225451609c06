#pragma once
// The credential store: the desktop's Secret Service. Entries are ours alone
// (marked with our application attribute) and grouped by a scope, so two
// configuration folders never see each other's keys.
//
// "Store unavailable" (no session bus, no service, a locked or refused
// collection) is an error of its own: callers must never read it as "no
// entry", and nothing here ever falls back to writing a secret in the clear.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace orvo::platform::secrets {

// Carried as the detail of a CoreError when the store could not be reached.
struct StoreUnavailable {};

bool is_store_unavailable(const CoreError& error);

// Creates or replaces the entry `name` of `scope`; `label` is what keyring
// tools show (never a secret).
Result<void> put(std::string_view scope, std::string_view name, std::string_view label, std::string_view secret);
// The secret of the entry, or none when there is no such entry.
Result<std::optional<std::string>> get(std::string_view scope, std::string_view name);
// Removes the entry; removing an absent entry is no error.
Result<void> remove(std::string_view scope, std::string_view name);
// The names of all our entries in `scope`.
Result<std::vector<std::string>> find(std::string_view scope);

}  // namespace orvo::platform::secrets
