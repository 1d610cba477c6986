// Answers the modal windows that a command opens, so that no test waits on a
// human.
//
// Queue the answers in the order the boxes and dialogs will appear, run the
// command (which blocks in the modal window's own loop), then check ok(). A
// polling timer looks for QApplication::activeModalWidget() and hands it to the
// next answer. When no modal window comes before the deadline, or one comes
// that the answer does not expect, or one comes while no answer is queued, it
// records a failure and closes whatever is open, so a broken command fails the
// test instead of hanging it. So keep a driver alive also around a command
// that must show nothing.
//
// Needs Qt::AA_DontUseNativeDialogs: a platform dialog is no QWidget and
// cannot be answered.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

class QFileDialog;

class ModalDriver : public QObject {
  Q_OBJECT

 public:
  // What a message box showed when it was answered.
  struct Box {
    QString text;
    QString informativeText;
    Qt::TextFormat informativeFormat = Qt::AutoText;  // how the informative text is drawn
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // the texts of all its buttons
    QString defaultButton;
    QString escapeButton;
    bool applicationModal = false;
    QRect frame;  // where it stood on the screen
  };

  // What a file dialog proposed when it was answered.
  struct Dialog {
    QString objectName;
    QString proposedPath;  // the folder joined with the name in the name field, or empty
    QString proposedName;  // the text of the name field
  };

  enum class CloseBy { Click, Enter, Escape };

  explicit ModalDriver(std::chrono::milliseconds deadline = std::chrono::seconds(10));
  ~ModalDriver() override;

  // Expects a QMessageBox and closes it: a click on its "OK" button, or the
  // Enter or Esc key. `whenShown`, when given, runs while the box is shown,
  // before it is closed (to look at what the program does meanwhile).
  void AnswerMessageBox(CloseBy how = CloseBy::Click, std::function<void()> whenShown = {});
  // Expects a QFileDialog, types `name` into its name field and confirms it
  // the way the Open or Save button does.
  void AcceptFileDialog(const QString& name);
  // Expects a QFileDialog and cancels it.
  void CancelFileDialog();
  // Expects any modal widget; `answer` must close it and returns an empty
  // string, or a description of what was wrong.
  void Answer(std::function<QString(QWidget*)> answer);

  // Every queued answer was used and nothing unexpected happened.
  bool ok() const { return failures_.isEmpty() && steps_.empty(); }
  // Why ok() is false, for QVERIFY2.
  QByteArray Failure() const;

  const QList<Box>& boxes() const { return boxes_; }
  const QList<Dialog>& dialogs() const { return dialogs_; }

 private:
  void Enqueue(std::function<QString(QWidget*)> step);
  void Poll();
  void Fail(const QString& why);
  void CloseAnyway(QWidget* w);

  std::chrono::milliseconds deadline_;
  std::chrono::steady_clock::time_point waitingSince_;
  std::deque<std::function<QString(QWidget*)>> steps_;
  QTimer timer_;
  QStringList failures_;
  QList<Box> boxes_;
  QList<Dialog> dialogs_;
  QList<QPointer<QWidget>> busy_;  // modal windows whose answer is running
};
