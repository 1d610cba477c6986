#include "ui/application.h"

#include <QAction>
#include <QIcon>
#include <exception>

#include "ui/message_box.h"

namespace {

// Must be called inside a catch block.
void ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowErrorBox(UnknownExceptionText());
  }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The desktop entry's icon, in every size it is installed in, for the title
  // bar, the task bar and the boxes. Wayland desktops find the entry, and so
  // the icon, by the name given here.
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/eep25-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  setDesktopFileName(QStringLiteral("eep25"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowCurrentException();
  }
}

void ConnectHandler(QAction* item, QObject* context, std::function<void()> handler) {
  QObject::connect(item, &QAction::triggered, context,
                   [handler = std::move(handler)] { RunHandler(handler); });
}

QString UnknownExceptionText() { return QStringLiteral("不明な例外が発生しました。"); }
