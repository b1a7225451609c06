#pragma once
// Mounts of a test's bucket on moto and the workspace made of them, checked
// as the tool server checks agent.json's mounts, with a real metadata
// database file opened on first use.

#include <filesystem>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/bucket_fixture.h"
#include "support/test_env.h"
#include "workspace/workspace_fs.h"

namespace orvo::test {

// A mount of `bucket` on `srv` with its keys; `endpoint` reaches the server
// another way (through a fault proxy).
workspace::Mount mount_of(const S3Server& srv, const std::string& bucket, std::string name, std::string prefix,
                          workspace::MountMode mode = workspace::MountMode::Full, const std::string& endpoint = {});

struct WorkspaceFixture : BucketFixture {
  using BucketFixture::BucketFixture;
  std::filesystem::path db_path = fresh_dir("workspace") / "metadata.sqlite";
  db::Database database;  // empty until open_database()

  workspace::Mount mount(std::string name, std::string prefix,
                         workspace::MountMode mode = workspace::MountMode::Full) const {
    return mount_of(srv, bucket, std::move(name), std::move(prefix), mode);
  }
  // The test's database, made on first use.
  db::Database open_database();
  // The mounts as a workspace; with the database when `with_db`.
  workspace::WorkspaceFs fs(std::vector<workspace::Mount> mounts, bool with_db = false);
};

}  // namespace orvo::test
