#pragma once
// What the desktop says when something failed: in Chinese, what failed and
// on what, with the storage's code or the system's wording kept as the
// detail in brackets. The tool server keeps its own English texts.

#include <string>
#include <string_view>

#include "error/error.h"

namespace orvo::failure {

// Why `error` happened, one sentence: "对象已不存在（NoSuchKey）",
// "等待存储应答超时", "是一个文件夹（Is a directory）".
std::string reason(const CoreError& error);

// "<action>失败：<reason>"; `action` names what was done to what
// ("下载“a/b.txt”"). A cancelled step reads "<action>已取消".
std::string text(std::string_view action, const CoreError& error);

// The error as a status line shows it: its full text, unless the storage
// answered with a code and no message of its own (as RGW does); then the
// code's own sentence, reason(error).
std::string shown(const CoreError& error);

// A name as the texts quote it: “name”.
std::string quoted(std::string_view name);

}  // namespace orvo::failure
