#include "browser/entries_mime.h"

#include <QUrl>
#include <utility>

namespace orvo::browser {

EntriesMime::EntriesMime(const Browser* source, std::shared_ptr<const std::vector<Entry>> entries)
    : source_(source), entries_(std::move(entries)) {
  // The bytes only announce the type; the entries travel as the list.
  setData(kEntriesMimeType, QByteArray::number(static_cast<qulonglong>(entries_ ? entries_->size() : 0)));
}

std::vector<std::string> local_paths(const QMimeData& mime) {
  std::vector<std::string> out;
  for (const QUrl& url : mime.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) out.push_back(path.toStdString());
  }
  return out;
}

}  // namespace orvo::browser
