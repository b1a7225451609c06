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

TEST(Providers, LabelForEndpoint) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "AWS S3"},
      {"https://s3.eu-west-1.AMAZONAWS.com", "AWS S3"},
      {"https://cloudflare.amazonaws.com", "AWS S3"},  // the order decides
      {"https://abc.r2.CloudFlareStorage.com", "Cloudflare R2"},
      {"https://oss-cn-hangzhou.aliyuncs.com", "阿里云 OSS"},
      {"https://cos.ap-guangzhou.myqcloud.com", "腾讯云 COS"},
      {"https://obs.cn-north-4.myhuaweicloud.com", "华为云 OBS"},
      {"https://s3.cn-east-1.qiniucs.com", "七牛"},
      {"http://10.0.0.5:9000/minio/", "MinIO"},  // anywhere in the text, path included
      {"http://127.0.0.1:9000", "S3"},
      {" ", "S3"},
      {"https://storage.googleapis.com", "S3"},
  };
  for (const auto& [endpoint, label] : cases) EXPECT_EQ(label_for_endpoint(endpoint), label) << endpoint;
}

TEST(Providers, LetterAvatar) {
  struct Case {
    std::uint64_t id;
    const char* name;
    const char* letter;
    std::uint32_t color;
  } cases[] = {
      {0, "photos", "P", 0xEBCB00},  // FNV-1a of "0"
      {1, "", "S", 0x9BCD1E},
      {42, "ßeta", "SS", 0xD6409F},
      {18446744073709551615u, "éclair", "É", 0x3E63DD},
      {7, "e\xCC\x81x", "E\xCC\x81", 0},  // a combining accent stays with its letter
      {7, "👍🏽 ok", "👍🏽", 0},
      {7, "七牛", "七", 0},
      {7, " lead", " ", 0},
  };
  for (const auto& c : cases) {
    const Avatar a = avatar("letter", c.id, c.name);
    EXPECT_EQ(a.key, "letter");
    EXPECT_EQ(a.letter, c.letter) << c.name;
    if (c.color != 0) EXPECT_EQ(a.color, c.color) << c.id;
    EXPECT_EQ(avatar("letter", c.id, "x").color, a.color) << "the colour follows the id alone";
  }
}

TEST(Providers, BadgeColours) {
  EXPECT_EQ(badge_color(avatar("gcs", 3, "x")), 0xAECBFAu);
  EXPECT_EQ(badge_color(avatar("letter", 0, "x")), 0xEBCB00u);
  EXPECT_EQ(badge_color(avatar("made-up", 0, "x")), 0xEBCB00u);
  for (std::uint32_t light : {0xAECBFAu, 0x04FFFEu, 0xEBCB00u, 0xFFFFFFu}) {
    EXPECT_EQ(contrast_color(light), 0x000000u) << std::hex << light;
  }
  for (std::uint32_t dark : {0x569A31u, 0xF38020u, 0x0052D9u, 0xE5484Du, 0x000000u}) {
    EXPECT_EQ(contrast_color(dark), 0xFFFFFFu) << std::hex << dark;
  }
}

}  // namespace
}  // namespace orvo::providers
