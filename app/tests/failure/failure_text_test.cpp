// The desktop's failure texts: Chinese sentences made from the storage's
// code, the transport's cause or the system's errno, never English chains.

#include <gtest/gtest.h>

#include <cerrno>

#include "failure/text.h"
#include "platform/files.h"
#include "storage/s3_error.h"

namespace orvo::failure {
namespace {

// Stands in for a server's reply, so the tests need no network. Only the status and body are set.
// Leaving the body out gives the cases where the status is all there is to go on, as for the 404
// worded "HTTP 404".
storage::http::Response answer(long status, std::string body = "") {
  storage::http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The code is pasted in unescaped, so pass plain text without markup characters. The message is
// fixed and non-empty, which keeps these replies apart from the message-less ones tested further
// down.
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
  // A code with its own sentence gets it, while WeirdCode falls back to a general refusal that
  // still names the code. Without a body, the HTTP status takes the place in brackets. The EISDIR
  // row also carries a context, "writing profiles", which must not reach the reason.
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

// Some servers (RGW) send an <Error> with a code and an empty or no
// <Message>: the storage's text words the code itself, and a status line
// shows the code's own Chinese sentence in place of that English chain.
TEST(FailureText, AnAnswerWithoutAMessageIsWordedFromItsCode) {
  struct Case {
    long status;
    std::string body;
    std::string text;   // the storage client's
    // Equal to `text` when the status line keeps the client's wording; the last check in the loop
    // relies on that equality to choose what it expects.
    std::string shown;  // what a status line shows
  };
  // Ends with the closing Error tag, so a body that appends it must leave that element open; the
  // other bodies close it themselves.
  const std::string rgw_tail = "<RequestId>tx00000-0</RequestId><HostId>h</HostId></Error>";
  // The message is missing in three forms: no element, an empty pair and a self-closed tag.
  // RgwOwnCode has no wording of its own, so the client's text takes "bad request" from status
  // 400.
  const Case cases[] = {
      {403, "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>",
       "PutObject \"a\" failed: AccessDenied: Access Denied (HTTP 403)",
       "PutObject \"a\" failed: AccessDenied: Access Denied (HTTP 403)"},
      {403, "<Error><Code>AccessDenied</Code>" + rgw_tail, "PutObject \"a\" failed: AccessDenied: access denied (HTTP 403)",
       "没有权限（AccessDenied）"},
      {412, "<Error><Code>PreconditionFailed</Code><Message></Message>" + rgw_tail,
       "PutObject \"a\" failed: PreconditionFailed: the object is not the version the request named (HTTP 412)",
       "对象已被改动（PreconditionFailed）"},
      {404, "<Error><Code>NoSuchBucket</Code><Message/></Error>",
       "PutObject \"a\" failed: NoSuchBucket: the bucket does not exist (HTTP 404)", "存储桶不存在（NoSuchBucket）"},
      {403, "<Error><Code>QuotaExceeded</Code>" + rgw_tail,
       "PutObject \"a\" failed: QuotaExceeded: the storage quota is used up (HTTP 403)", "存储拒绝了请求（QuotaExceeded）"},
      {400, "<Error><Code>RgwOwnCode</Code>" + rgw_tail, "PutObject \"a\" failed: RgwOwnCode: bad request (HTTP 400)",
       "存储拒绝了请求（RgwOwnCode）"},
      {503, "<Error><Code>SlowDown</Code></Error>",
       "PutObject \"a\" failed: SlowDown: the storage asks for fewer requests (HTTP 503)", "存储繁忙，请稍后再试（SlowDown）"},
      // No <Error> at all: the status alone, as before.
      {502, "", "PutObject \"a\" failed: bad gateway (HTTP 502)", "PutObject \"a\" failed: bad gateway (HTTP 502)"},
  };
  for (const auto& c : cases) {
    const auto e = storage::http_error("PutObject \"a\"", answer(c.status, c.body));
    EXPECT_EQ(e.text(), c.text) << c.body;
    EXPECT_EQ(shown(e), c.shown) << c.body;
    // Context is prefixed only to wording that is shown unchanged: the 502 row becomes "saving:
    // PutObject ...", while a Chinese sentence stays exactly as it was without the context.
    EXPECT_EQ(shown(e.context("saving")), c.shown == c.text ? "saving: " + c.text : c.shown) << c.body;
  }
}

// The caller supplies the action and the quoted name, and text() appends the outcome. For an error
// of kind Cancelled that is just "已取消", with neither the failure word nor the error's own English
// message.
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
  // Both details must stay readable from one error: if the attempt count displaced the storage's
  // answer, the SlowDown sentence would be lost.
  EXPECT_EQ(reason(e), "存储繁忙，请稍后再试（SlowDown）");
  EXPECT_EQ(storage::attempts(e), 3);
}

}  // namespace
}  // namespace orvo::failure
