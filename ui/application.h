// The application object of the window, and the guard around its handlers.
//
// Qt's event loop must not be left by an exception: unwinding through Qt's own
// frames skips their cleanup. So every menu handler runs inside RunHandler,
// which shows an escaped exception in the error box (message_box.h) and
// returns normally; Application::notify does the same for anything that
// escapes elsewhere while an event is delivered. Either way the loop goes on.
#pragma once

#include <QApplication>
#include <functional>

class QAction;

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// Calls `handler`; an exception it lets out is shown in the error box.
void RunHandler(const std::function<void()>& handler);

// Calls `handler` through RunHandler each time `item` is chosen, for as long
// as `context` exists.
void ConnectHandler(QAction* item, QObject* context, std::function<void()> handler);

// The text shown for an exception that carries no message of its own.
QString UnknownExceptionText();
