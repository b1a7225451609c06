// Provider presets and recognising a service from what the user typed.

#include <gtest/gtest.h>

#include <set>

#include "profiles/providers.h"

namespace orvo::providers {
namespace {

TEST(Providers, TableAndLookup) {
  ASSERT_EQ(presets().size(), 21u);
  std::set<std::string_view> ids;
  for (const auto& p : presets()) {
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    EXPECT_NE(p.id, kLetter);
    EXPECT_TRUE(p.endpoint.starts_with("https://") || p.endpoint.starts_with("http://127.0.0.1:")) << p.id;
  }
  ASSERT_NE(preset("aws"), nullptr);
  EXPECT_EQ(preset("aws")->name, "Amazon S3");
  EXPECT_EQ(preset("aws")->color, 0x569A31u);
  EXPECT_TRUE(preset("aws")->virtual_host_style);
  EXPECT_EQ(presets()[1].id, "r2");
  EXPECT_NE(preset("r2")->endpoint.find("<ACCOUNT_ID>"), std::string_view::npos);
  EXPECT_NE(preset("idrive")->endpoint.find("<REGION>"), std::string_view::npos);
  for (const char* id : {"AWS", " aws", "letter", ""}) EXPECT_EQ(preset(id), nullptr) << id;
}

TEST(Providers, DetectFromEndpoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "letter"},
      {"   ", "letter"},
      {"https://", "letter"},
      {"s3.us-east-1.amazonaws.com", "aws"},
      {" HTTPS://User:Pass@S3.EU-West-1.AmazonAWS.com.:443/path?q=1#f ", "aws"},
      {"https://bucket.s3.cn-north-1.amazonaws.com.cn", "aws"},
      {"https://amazonaws.com", "aws"},
      {"https://notamazonaws.com", "letter"},
      {"https://abc.r2.cloudflarestorage.com", "r2"},
      {"https://storage.googleapis.com", "gcs"},
      {"https://oss-cn-hangzhou.aliyuncs.com", "aliyun"},
      {"https://cos.ap-guangzhou.myqcloud.com", "tencent"},
      {"https://x.tencentcos.cn", "tencent"},
      {"https://obs.cn-north-4.myhuaweicloud.com", "huawei"},
      {"https://s3.cn-east-1.qiniucs.com", "qiniu"},
      {"https://s3.bitiful.net", "bitiful"},
      {"https://s3.us-west-004.backblazeb2.com", "b2"},
      {"https://s3.wasabisys.com", "wasabi"},
      {"https://nyc3.digitaloceanspaces.com", "do"},
      {"https://s3.fr-par.scw.cloud", "scaleway"},
      {"https://us-east-1.linodeobjects.com", "linode"},
      {"https://ewr1.vultrobjects.com", "vultr"},
      {"https://fsn1.your-objectstorage.com", "hetzner"},
      {"https://s3.gra.io.cloud.ovh.net", "ovh"},
      {"https://gateway.storjshare.io", "storj"},
      {"https://s3.us-west-1.idrivee2.com", "idrive"},
      {"http://127.0.0.1:9000", "letter"},
      {"http://localhost:7480", "letter"},
      {"http://minio.lan:9000", "minio"},
      {"http://my-rustfs:9000", "rustfs"},
      {"http://ceph-rgw.internal", "ceph"},
      {"https://akamai-objects.example", "linode"},
      {"http://qiniu-minio.local", "qiniu"},
      {"http://[::1]:9000", "letter"},
      {"[2001:db8::1]", "letter"},
      {"http://minio@10.0.0.1", "letter"},  // a word in the user information counts for nothing
  };
  for (const auto& [endpoint, id] : cases) EXPECT_EQ(detect_from_endpoint(endpoint), id) << endpoint;
}

TEST(Providers, IconKey) {
  profiles::Profile p;
  p.endpoint = "https://bucket.s3.amazonaws.com";
  EXPECT_EQ(icon_key(p), "aws");
  p.icon = "letter";
  EXPECT_EQ(icon_key(p), "letter");
  p.icon = "wasabi";
  EXPECT_EQ(icon_key(p), "wasabi");
  p.icon = "made-up";
  EXPECT_EQ(icon_key(p), "letter");
}

}  // namespace
}  // namespace orvo::providers
