#include "ui/message_box.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <algorithm>

#include "ui/fonts.h"

namespace {

// The widest a QMessageBox makes itself on `screen`: a screen up to 1024
// pixels wide whole, else 480 pixels less than the screen, at most 1000.
int WidestBox(const QScreen* screen) {
  const int width = screen != nullptr ? screen->availableGeometry().width() : 1024;
  return width <= 1024 ? width : std::min(width - 480, 1000);
}

// Qt's box wraps its informative text at about the width of the main text,
// and a Japanese line may break between any two characters: inside a word,
// before a lone last character, after "0x05". So the label is made as wide
// as the longest line of the detail, as far as the box may grow on its
// screen; only a line longer than that still wraps.
void FitDetail(QMessageBox& box, QLabel& label) {
  const QFontMetrics metrics = label.fontMetrics();
  int longest = 0;
  for (const QString& line : label.text().split(QLatin1Char('\n')))
    longest = std::max(longest, metrics.horizontalAdvance(line));
  // A character's width to spare: the label lays its lines out in its own
  // rounding of the font's advances.
  const int wanted = longest + metrics.averageCharWidth();
  label.setMinimumWidth(wanted);
  const QScreen* screen = box.screen() != nullptr ? box.screen() : QGuiApplication::primaryScreen();
  const int over = box.layout()->totalMinimumSize().width() - WidestBox(screen);
  if (over > 0) label.setMinimumWidth(std::max(0, wanted - over));
}

void ShowBox(QMessageBox::Icon icon, const QString& text, const QString& detail = {}) {
  // No parent: a parentless dialog is centred on the screen rather than over
  // the main window, and exec() makes it application-modal. It is a window
  // of its own, so it takes the application's font unless given the
  // window's.
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton);
  box.setFont(WindowFont());
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) {
    box.setInformativeText(detail);
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      // Qt guesses the informative text's format, and a path or a system
      // message with a '<' in it would be taken for markup.
      label->setTextFormat(Qt::PlainText);
      FitDetail(box, *label);
    }
  }
  // A button of our own rather than QMessageBox::Ok, whose text a translator
  // installed by the platform could change.
  QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  box.setDefaultButton(ok);
  box.setEscapeButton(ok);
  box.exec();
}

}  // namespace

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

void ShowMessage(const QString& text, const QString& detail) { ShowBox(QMessageBox::NoIcon, text, detail); }

void ShowErrorBox(const QString& text) { ShowBox(QMessageBox::Critical, text); }
