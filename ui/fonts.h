// The fonts the window is drawn with, shared by the main window and the
// message boxes, which have no parent to take the window's font from.
#pragma once

#include <QFont>

// The window's font: the families the window was drawn with on Japanese
// Windows, then the IPA fonts made with the same metrics, 12 pixels.
QFont WindowFont();

// The listing's fixed-pitch font, 13 pixels.
QFont MemoFont();
