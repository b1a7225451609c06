#include "components/fitted_label.h"

#include <QEvent>


namespace orvo::components {

FittedLabel::FittedLabel(const QString& id, std::string text, const theme::Theme& theme, QWidget* parent)
    : QWidget(parent), truncated_(std::make_shared<bool>(false)) {
  setObjectName(id);
  // It may be given less than its text needs; the text never leaves it.
  setMinimumWidth(0);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  text_ = new text_fit::FittedText(text, truncated_, this);
  set_hover_tooltip(this, tooltip_view_for_text(std::move(text), truncated_, theme));
}

QSize FittedLabel::sizeHint() const { return text_->sizeHint(); }
QSize FittedLabel::minimumSizeHint() const { return text_->minimumSizeHint(); }

// The text fills the box; no layout of its own, as there may be thousands.
void FittedLabel::resizeEvent(QResizeEvent*) { text_->setGeometry(rect()); }

bool FittedLabel::event(QEvent* event) {
  // The text's size hint changed (new text, font or size): so did ours.
  if (event->type() == QEvent::LayoutRequest) updateGeometry();
  return QWidget::event(event);
}

FittedLabel* with_tooltip(const char* id, std::string text, const theme::Theme& theme, QWidget* parent) {
  return new FittedLabel(QString::fromUtf8(id), std::move(text), theme, parent);
}

FittedLabel* with_tooltip_for_stat(const char* name, std::uint64_t n, std::string text, const theme::Theme& theme,
                                   QWidget* parent) {
  return new FittedLabel(QString::fromUtf8(name) + ':' + QString::number(n), std::move(text), theme, parent);
}

std::function<Tooltip*()> tooltip_view_for_text(std::string text, std::shared_ptr<bool> truncated,
                                                const theme::Theme& theme) {
  auto make = tooltip_view(QString::fromStdString(text), theme);
  return [truncated = std::move(truncated), make = std::move(make)]() -> Tooltip* {
    return *truncated ? make() : nullptr;
  };
}

}  // namespace orvo::components
