/*
 * Gives drawing code the client size and fixed 32 by 32 icons, and paints through the dialog's Qt
 * window. Without a window both client sizes are 0 and erasing does nothing; DrawIcon needs only
 * the painter and the icon.
 */
#include "window/paint.h"

#include <QPixmap>
#include <QWidget>

#include "window/qt/native.h"

namespace varo::platform {

namespace {
constexpr int kIconSize = 32;
}

int ClientWidth(const Dialog& dialog) { return dialog.Window() ? dialog.Window()->width() : 0; }
int ClientHeight(const Dialog& dialog) { return dialog.Window() ? dialog.Window()->height() : 0; }
int IconWidth() { return kIconSize; }
int IconHeight() { return kIconSize; }

void EraseIconBackground(Painter& painter, const Dialog& dialog) {
  if (dialog.Window()) painter.eraseRect(dialog.Window()->rect());
}

void DrawIcon(Painter& painter, int x, int y, const Icon& icon) {
  painter.drawPixmap(x, y, Native::Image(icon).pixmap(IconWidth(), IconHeight()));
}

}  // namespace varo::platform
