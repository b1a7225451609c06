#pragma once
// The one-line label of names, paths and notes that may be longer than the
// room they get: a clipped box holding a FittedText, which shortens itself
// in the middle and, only while it does, offers its full text as the hover
// tooltip. The caller styles the text (size, weight, colour) through text().

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "components/fitted_text.h"
#include "components/tooltip.h"
#include "theme/theme.h"

namespace orvo::components {

class FittedLabel : public QWidget {
  Q_OBJECT
 public:
  FittedLabel(const QString& id, std::string text, const theme::Theme& theme, QWidget* parent = nullptr);

  text_fit::FittedText* text() const { return text_; }
  // Written by the text at every layout: true while it is shortened.
  const std::shared_ptr<bool>& truncated() const { return truncated_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::shared_ptr<bool> truncated_;
  text_fit::FittedText* text_;
};

// The label with the plain id `id`.
FittedLabel* with_tooltip(const char* id, std::string text, const theme::Theme& theme, QWidget* parent = nullptr);
// The label with the numbered id "name:{n}".
FittedLabel* with_tooltip_for_stat(const char* name, std::uint64_t n, std::string text, const theme::Theme& theme,
                                   QWidget* parent = nullptr);

// The hover tooltip of a fitted label: the full text in the theme's tooltip
// colours while `truncated` is set; null (no tooltip) otherwise.
std::function<Tooltip*()> tooltip_view_for_text(std::string text, std::shared_ptr<bool> truncated,
                                                const theme::Theme& theme);

}  // namespace orvo::components
