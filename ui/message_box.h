// The boxes through which the window tells the user the outcome of a command.
//
// Both are modal for the whole application, centred on the screen, captioned
// with the application's title, drawn in the window's font (ui/fonts.h), and
// have the one button "OK", which is the default and the escape button, so
// Enter and Esc close them too. A box is as wide as the longest line of its
// detail, as far as the screen lets it grow. They return when the box has
// been closed.
#pragma once

#include <QString>

// The caption of every box: the application's name, which Qt derives from the
// program file's name ("eep25") unless the program sets another.
QString ApplicationTitle();

// The message box of every command: `text`, no icon. `detail`, when not
// empty, stands under it as the box's informative text: the cause of a
// failure and what the user can do, while `text` stays the fixed message.
void ShowMessage(const QString& text, const QString& detail = {});

// The box for an exception that escaped a handler: its message, the error icon.
void ShowErrorBox(const QString& text);
