// The desktop's failure texts: Chinese sentences made from the storage's
// code, the transport's cause or the system's errno, never English chains.

#include <gtest/gtest.h>

#include <cerrno>

#include "failure/text.h"
#include "platform/files.h"
#include "storage/s3_error.h"

namespace orvo::failure {
namespace {

storage::http::Response answer(long status, std::string body = "") {
  storage::http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

std::string s3_body(const char* code) {
  return std::string("<?xml version=\"1.0\"?><Error><Code>") + code + "</Code><Message>m</Message></Error>";
}

TEST(FailureText, ReasonsFromTheStorageTheTransportAndTheSystem) {
  struct Case {
    CoreError error;
    std::string want;
  };
  using storage::http::TransportCause;
  using storage::http::TransportError;
  const Case cases[] = {
      {storage::http_error("GetObject \"a\"", answer(404, s3_body("NoSuchKey"))), "对象已不存在（NoSuchKey）"},
      {storage::http_error("PutObject \"a\"", answer(403, s3_body("SignatureDoesNotMatch"))),
       "密钥不正确，签名不匹配（SignatureDoesNotMatch）"},
      {storage::http_error("ListObjectsV2", answer(403, s3_body("AccessDenied"))), "没有权限（AccessDenied）"},
      {storage::http_error("ListObjectsV2", answer(400, s3_body("WeirdCode"))), "存储拒绝了请求（WeirdCode）"},
      {storage::http_error("HeadObject \"a\"", answer(404)), "对象已不存在（HTTP 404）"},
      {storage::http_error("HeadObject \"a\"", answer(502)), "存储出错（HTTP 502）"},
      {storage::transport_error("GetObject", TransportError{"request timed out", true, true, TransportCause::TimedOut}),
       "等待存储应答超时"},
      {storage::transport_error("GetObject", TransportError{"Couldn't connect", true, false, TransportCause::Refused}),
       "无法连接到服务器（连接被拒绝）"},
      {storage::transport_error("GetObject", TransportError{"no host", false, false, TransportCause::Unresolved}),
       "找不到服务器（无法解析地址）"},
      {platform::os_error(EISDIR).context("writing profiles"), "是一个文件夹（Is a directory）"},
      {platform::os_error(ENOSPC), "磁盘空间不足（No space left on device）"},
      {CoreError("something odd"), "出错（something odd）"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.error), c.want) << c.error.full();
}

TEST(FailureText, SaysWhatFailedOnWhatAndACancelOnce) {
  const auto gone = storage::http_error("GetObject \"a/b.txt\"", answer(404, s3_body("NoSuchKey")));
  EXPECT_EQ(text("下载" + quoted("a/b.txt"), gone), "下载“a/b.txt”失败：对象已不存在（NoSuchKey）");
  const CoreError cancelled("request cancelled", ErrorKind::Cancelled);
  EXPECT_EQ(text("上传" + quoted("x"), cancelled), "上传“x”已取消");
}

TEST(FailureText, RetryCountDoesNotHideTheCode) {
  // The retry loop adds its own detail to the same error.
  auto e = storage::http_error("GetObject \"a\"", answer(503, s3_body("SlowDown")))
               .with_detail(storage::RequestAttempts{3});
  EXPECT_EQ(reason(e), "存储繁忙，请稍后再试（SlowDown）");
  EXPECT_EQ(storage::attempts(e), 3);
}

}  // namespace
}  // namespace orvo::failure
