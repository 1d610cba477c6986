#include "ui/application.h"

#include <QAction>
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

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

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
