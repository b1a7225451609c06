#pragma once
// The objects layer's handle over a test client, as both programs make it
// from a saved connection: its namespace key is the client's storage
// identity.

#include <optional>
#include <string>

#include "db/database.h"
#include "objects/namespace.h"
#include "storage/client.h"

namespace orvo::test {

objects::Namespace namespace_for(const storage::StorageClient& client, std::string prefix = {},
                                 std::optional<db::Database> db = std::nullopt);

}  // namespace orvo::test
