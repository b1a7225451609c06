#pragma once
// What a screen reader reads of this very program: atspi_tree.py walks the
// program's nodes over the accessibility bus while this thread keeps
// answering the bus. The script and the system's Python come from the
// test's environment (ORVO_ATSPI_TREE, ORVO_SYSTEM_PYTHON).

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace orvo::test {

struct AtspiTree {
  QJsonObject root;
  std::string error;  // empty when read

  // Every node, depth first, that `match` accepts.
  std::vector<QJsonObject> all(const std::function<bool(const QJsonObject&)>& match) const {
    std::vector<QJsonObject> out;
    std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& n) {
      if (match(n)) out.push_back(n);
      for (const auto& c : n["children"].toArray()) walk(c.toObject());
    };
    walk(root);
    return out;
  }
};

inline QJsonObject first_child(const QJsonObject& n, const QString& role) {
  std::function<QJsonObject(const QJsonObject&)> walk = [&](const QJsonObject& x) -> QJsonObject {
    for (const auto& c : x["children"].toArray()) {
      const QJsonObject o = c.toObject();
      if (o["role"].toString() == role) return o;
      if (QJsonObject deeper = walk(o); !deeper.isEmpty()) return deeper;
    }
    return {};
  };
  return walk(n);
}

inline QStringList strings(const QJsonValue& v) {
  QStringList out;
  for (const auto& s : v.toArray()) out << s.toString();
  return out;
}

inline AtspiTree read_atspi_tree() {
  AtspiTree tree;
  const char* script = std::getenv("ORVO_ATSPI_TREE");
  const char* python = std::getenv("ORVO_SYSTEM_PYTHON");
  if (!script || !python) {
    tree.error = "ORVO_ATSPI_TREE and ORVO_SYSTEM_PYTHON are not set";
    return tree;
  }
  QProcess p;
  p.start(python, {script, QString::number(QCoreApplication::applicationPid())});
  if (!p.waitForStarted(10000)) {
    tree.error = "the reader did not start: " + p.errorString().toStdString();
    return tree;
  }
  // The bus is answered from this thread: keep it running while the reader reads.
  if (!QTest::qWaitFor([&] { return p.state() == QProcess::NotRunning; }, 60000)) {
    p.kill();
    p.waitForFinished();
    tree.error = "the reader did not finish";
    return tree;
  }
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    tree.error = "the reader failed: " + p.readAllStandardError().toStdString();
    return tree;
  }
  QJsonParseError parse;
  const auto doc = QJsonDocument::fromJson(p.readAllStandardOutput(), &parse);
  if (!doc.isObject()) {
    tree.error = "the reader's output is not JSON: " + parse.errorString().toStdString();
    return tree;
  }
  tree.root = doc.object();
  return tree;
}

}  // namespace orvo::test
