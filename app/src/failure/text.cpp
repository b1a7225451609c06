/*
 * Turns an error chain into one Chinese sentence, taking the first source of detail that yields
 * one. reason() looks for a storage code, then an HTTP status, a transport cause and a system
 * error number, and falls back on the error's kind. text() puts the failed action before that
 * sentence, and shown() uses it only when the storage sent no message of its own.
 */
#include "failure/text.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "objects/failure.h"
#include "platform/files.h"

namespace orvo::failure {

namespace {

struct CodeText {
  std::string_view code;
  std::string_view text;
};

constexpr CodeText kCodes[] = {
    {"NoSuchKey", "对象已不存在"},
    {"NoSuchBucket", "存储桶不存在"},
    {"NoSuchUpload", "分段上传已不存在"},
    {"AccessDenied", "没有权限"},
    {"AllAccessDisabled", "没有权限"},
    {"SignatureDoesNotMatch", "密钥不正确，签名不匹配"},
    {"InvalidAccessKeyId", "访问密钥不存在"},
    {"ExpiredToken", "临时凭证已过期"},
    {"InvalidBucketName", "存储桶名称无效"},
    {"BucketAlreadyExists", "存储桶已存在"},
    {"PreconditionFailed", "对象已被改动"},
    {"EntityTooLarge", "对象太大"},
    {"RequestTimeTooSkewed", "本机时间与存储相差太多"},
    {"SlowDown", "存储繁忙，请稍后再试"},
    {"InternalError", "存储内部出错"},
    {"ServiceUnavailable", "存储暂时不可用"},
};

std::optional<std::string> errno_reason(int e) {
  // Copied at once, since a later strerror call may overwrite the buffer it returns.
  const std::string detail = std::strerror(e);
  auto with = [&](std::string_view text) { return fmt::format("{}（{}）", text, detail); };
  switch (e) {
    case ENOENT: return with("文件或文件夹不存在");
    case EISDIR: return with("是一个文件夹");
    case ENOTDIR: return with("路径中有一段不是文件夹");
    case EACCES:
    case EPERM: return with("没有权限");
    case ENOSPC: return with("磁盘空间不足");
    case EROFS: return with("磁盘是只读的");
    case EEXIST: return with("已存在");
    case ENAMETOOLONG: return with("名称太长");
    // An empty result lets reason() go on to the error's kind.
    default: return std::nullopt;
  }
}

std::string status_reason(long status) {
  if (status == 404) return fmt::format("对象已不存在（HTTP {}）", status);
  if (status == 403) return fmt::format("没有权限（HTTP {}）", status);
  if (status == 412) return fmt::format("对象已被改动（HTTP {}）", status);
  // 503 has to be tested before the general range: it reads as busy, while 502 reads as a storage
  // error and 400 falls through to a refusal.
  if (status == 429 || status == 503) return fmt::format("存储繁忙，请稍后再试（HTTP {}）", status);
  if (status >= 500) return fmt::format("存储出错（HTTP {}）", status);
  return fmt::format("存储拒绝了请求（HTTP {}）", status);
}

// The innermost text of the chain: the cause without the contexts over it.
const CoreError& innermost(const CoreError& error) {
  const CoreError* e = &error;
  while (e->source() != nullptr) e = e->source();
  // The reference points into the caller's error and lives no longer than it.
  return *e;
}

}  // namespace

std::string reason(const CoreError& error) {
  // The code comes before the status because it says more: a 404 with NoSuchBucket names the
  // bucket, while the status alone would blame the object.
  if (auto code = objects::s3_code(error)) {
    for (const auto& c : kCodes) {
      if (c.code == *code) return fmt::format("{}（{}）", c.text, *code);
    }
    // Reached only by codes that the table doesn't list; the kind still tells throttling from a
    // refusal.
    if (error.kind() == ErrorKind::Throttled) return fmt::format("存储繁忙，请稍后再试（{}）", *code);
    return fmt::format("存储拒绝了请求（{}）", *code);
  }
  if (auto status = objects::http_status(error)) return status_reason(*status);
  if (auto cause = objects::transport_cause(error)) {
    switch (*cause) {
      case objects::TransportCause::TimedOut: return "等待存储应答超时";
      case objects::TransportCause::Refused: return "无法连接到服务器（连接被拒绝）";
      case objects::TransportCause::Unresolved: return "找不到服务器（无法解析地址）";
      case objects::TransportCause::Cancelled: return "已取消";
      case objects::TransportCause::Other: return fmt::format("连接出错（{}）", innermost(error).text());
    }
  }
  if (const auto* e = error.find_detail<platform::OsErrno>()) {
    if (auto r = errno_reason(e->value)) return *r;
  }
  switch (error.kind()) {
    case ErrorKind::Cancelled: return "已取消";
    case ErrorKind::NotFound: return fmt::format("不存在（{}）", innermost(error).text());
    case ErrorKind::AccessDenied: return fmt::format("没有权限（{}）", innermost(error).text());
    default: return fmt::format("出错（{}）", innermost(error).text());
  }
}

std::string text(std::string_view action, const CoreError& error) {
  const std::string why = reason(error);
  // Cancellation is recognised by the sentence itself, so this literal and the two in reason()
  // must stay identical.
  if (why == "已取消") return fmt::format("{}已取消", action);
  return fmt::format("{}失败：{}", action, why);
}

std::string shown(const CoreError& error) {
  if (objects::s3_message_missing(error)) return reason(error);
  return error.full();
}

std::string quoted(std::string_view name) { return fmt::format("“{}”", name); }

}  // namespace orvo::failure
