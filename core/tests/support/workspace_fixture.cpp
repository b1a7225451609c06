/*
 * Turns a test server's connection data into mounts, and mounts into a workspace through
 * `validate_mounts`. A failed step is recorded as a test failure and yields an empty object, so
 * the test carries on.
 */
#include "support/workspace_fixture.h"

#include <gtest/gtest.h>

#include "db/open.h"

namespace orvo::test {

workspace::Mount mount_of(const S3Server& srv, const std::string& bucket, std::string name, std::string prefix,
                          workspace::MountMode mode, const std::string& endpoint) {
  workspace::Mount m;
  m.name = std::move(name);
  m.profile.endpoint = endpoint.empty() ? srv.endpoint : endpoint;
  m.profile.region = srv.region;
  m.profile.bucket = bucket;
  m.profile.access_key_id = srv.access_key;
  m.profile.secret_access_key = srv.secret_key;
  m.prefix = std::move(prefix);
  m.mode = mode;
  return m;
}

db::Database WorkspaceFixture::open_database() {
  // Later calls return the same handle; after a failed open it stays empty and the next call tries
  // again.
  if (!database) {
    auto opened = db::open(db_path, true);
    EXPECT_TRUE(opened) << opened.error().full();
    if (opened) database = *opened;
  }
  return database;
}

workspace::WorkspaceFs WorkspaceFixture::fs(std::vector<workspace::Mount> mounts, bool with_db) {
  // Without `with_db` the workspace gets an empty handle, even if the database is already open.
  db::Database d = with_db ? open_database() : db::Database{};
  auto f = workspace::validate_mounts(std::move(mounts), nullptr, d);
  EXPECT_TRUE(f) << f.error().full();
  return f ? std::move(*f) : workspace::WorkspaceFs{};
}

}  // namespace orvo::test
