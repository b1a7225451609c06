#include "framework/path_picker.h"

#include <memory>

#include <QByteArray>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace orvo::ui {
namespace {

// Qt's own dialog (never the platform's), because only it can be taught to
// return folders and files from one selection: its stock accept() opens a
// selected folder instead of returning it.
class PathDialog : public QFileDialog {
 public:
  PathDialog(QWidget* parent, PathPickerOptions options) : QFileDialog(parent), options_(options) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!options.files) setOption(QFileDialog::ShowDirsOnly, true);
  }

  PickedPaths chosen;

 protected:
  void accept() override {
    const QStringList names = selectedFiles();
    if (names.isEmpty()) return;
    PickedPaths paths;
    for (const QString& name : names) {
      const QFileInfo info(name);
      if (!info.exists()) return;
      if (info.isDir() && !options_.folders) {
        // Files only: a folder is opened, as the stock dialog does.
        setDirectory(info.absoluteFilePath());
        return;
      }
      if (!info.isDir() && !options_.files) return;
      // The name as the file system spells it, byte for byte.
      paths.emplace_back(QFile::encodeName(info.absoluteFilePath()).toStdString());
    }
    chosen = std::move(paths);
    QDialog::accept();
  }

 private:
  PathPickerOptions options_;
};

class DialogPathPickers : public PathPickerSource {
 public:
  void show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) override {
    auto* dialog = new PathDialog(window, options);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName("path-picker");
    auto sender = std::make_shared<runtime::Sender<PickedPaths>>(std::move(answer));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, sender](int result) {
      if (result == QDialog::Accepted && !dialog->chosen.empty()) {
        sender->send(std::move(dialog->chosen));
      } else {
        *sender = {};
      }
    });
    // open() is window-modal and returns at once.
    dialog->open();
  }

  void show_save(QWidget* window, std::filesystem::path folder, std::string name,
                 runtime::Sender<std::filesystem::path> answer) override {
    auto* dialog = new QFileDialog(window);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName("save-path-picker");
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // Qt's question before replacing a file would spin a nested event loop;
    // the callers replace a file whole, through a temporary one.
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog->setDirectory(QFile::decodeName(QByteArray::fromStdString(folder.string())));
    dialog->selectFile(QString::fromStdString(name));
    auto sender = std::make_shared<runtime::Sender<std::filesystem::path>>(std::move(answer));
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, sender](int result) {
      const QStringList names = dialog->selectedFiles();
      if (result == QDialog::Accepted && names.size() == 1) {
        sender->send(std::filesystem::path(QFile::encodeName(names.front()).toStdString()));
      } else {
        *sender = {};
      }
    });
    dialog->open();
  }
};

thread_local PathPickerSource* g_override = nullptr;

PathPickerSource& pickers() {
  static DialogPathPickers dialogs;
  return g_override ? *g_override : dialogs;
}

}  // namespace

PathPickerReply pick_paths(QWidget* window, PathPickerOptions options) {
  auto [sender, receiver] = runtime::oneshot<PickedPaths>();
  pickers().show(window, options, std::move(sender));
  return std::move(receiver);
}

SavePathReply pick_save_path(QWidget* window, std::filesystem::path folder, std::string name) {
  auto [sender, receiver] = runtime::oneshot<std::filesystem::path>();
  pickers().show_save(window, std::move(folder), std::move(name), std::move(sender));
  return std::move(receiver);
}

void set_path_pickers(PathPickerSource* source) { g_override = source; }

void RecordedPathPickers::show(QWidget* window, PathPickerOptions options, runtime::Sender<PickedPaths> answer) {
  shown.push_back({window, options, std::move(answer)});
}

}  // namespace orvo::ui

namespace orvo::ui {

void RecordedPathPickers::show_save(QWidget* window, std::filesystem::path folder, std::string name,
                                    runtime::Sender<std::filesystem::path> answer) {
  saves.push_back({window, std::move(folder), std::move(name), std::move(answer)});
}

}  // namespace orvo::ui
