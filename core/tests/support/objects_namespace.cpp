/*
 * Builds a Namespace over a client, keyed by its endpoint, region, bucket and root, with an unset
 * endpoint or root taken as empty text.
 */
#include "support/objects_namespace.h"

#include "profiles/profile.h"

namespace orvo::test {

objects::Namespace namespace_for(const storage::StorageClient& client, std::string prefix,
                                 std::optional<db::Database> db) {
  const auto& c = client.config();
  std::string identity =
      profiles::storage_identity(c.endpoint.value_or(""), c.region, c.bucket, c.root.value_or(""));
  return objects::Namespace{client, std::move(identity), std::move(prefix), std::move(db)};
}

}  // namespace orvo::test
