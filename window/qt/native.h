#pragma once
// The Qt objects behind the window layer's classes, for the Qt backend and its tests:
// dlg.Window() and dlg.Item(id) give QWidgets where this header is included.
#include <QIcon>
#include <QPainter>

#include "window/dialog.h"

class QWidget;

namespace varo::platform {

// Painting of a dialog's client area.
class Painter : public QPainter {
 public:
  using QPainter::QPainter;
};

struct Native {
  // The dialog's window, null while it has none.
  static QWidget* Window(const Dialog& dialog);
  static QWidget* Item(const Dialog& dialog, int id);
  static const QIcon& Image(const Icon& icon);
};

}  // namespace varo::platform
