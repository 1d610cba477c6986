#include "ui/message_box.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

void ShowBox(QMessageBox::Icon icon, const QString& text, const QString& detail = {}) {
  // No parent: a parentless dialog is centred on the screen rather than over
  // the main window, and exec() makes it application-modal.
  QMessageBox box(icon, ApplicationTitle(), text, QMessageBox::NoButton);
  box.setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) {
    box.setInformativeText(detail);
    // Qt guesses the informative text's format, and a path or a system
    // message with a '<' in it would be taken for markup.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setTextFormat(Qt::PlainText);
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
