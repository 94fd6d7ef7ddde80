#pragma once
// Painting of a dialog's client area in OnPaint, in the terms every backend offers.
#include "window/dialog.h"

namespace varo::platform {

int ClientWidth(const Dialog& dialog);
int ClientHeight(const Dialog& dialog);
// The size of a window icon.
int IconWidth();
int IconHeight();
// Erases the background under a minimised window's icon.
void EraseIconBackground(Painter& painter, const Dialog& dialog);
void DrawIcon(Painter& painter, int x, int y, const Icon& icon);

}  // namespace varo::platform
