#include "modal_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kPollMilliseconds = 5;

QString Describe(const QWidget* w) {
  return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()),
                                          w->objectName());
}

QAbstractButton* ButtonWithText(QMessageBox* box, const QString& text) {
  for (QAbstractButton* b : box->buttons()) {
    if (b->text() == text) return b;
  }
  return nullptr;
}

ModalDriver::Dialog Proposal(QFileDialog* dialog) {
  ModalDriver::Dialog seen;
  seen.objectName = dialog->objectName();
  if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    seen.proposedName = edit->text();
    if (!seen.proposedName.isEmpty())
      seen.proposedPath = QDir(dialog->directory()).absoluteFilePath(seen.proposedName);
  }
  return seen;
}

}  // namespace

ModalDriver::ModalDriver(std::chrono::milliseconds deadline) : deadline_(deadline) {
  timer_.setInterval(kPollMilliseconds);
  connect(&timer_, &QTimer::timeout, this, &ModalDriver::Poll);
  timer_.start();
}

ModalDriver::~ModalDriver() { timer_.stop(); }

void ModalDriver::Enqueue(std::function<QString(QWidget*)> step) {
  if (steps_.empty()) waitingSince_ = std::chrono::steady_clock::now();
  steps_.push_back(std::move(step));
}

void ModalDriver::AnswerMessageBox(CloseBy how, std::function<void()> whenShown) {
  Enqueue([this, how, whenShown](QWidget* w) -> QString {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return QStringLiteral("expected a message box, found ") + Describe(w);
    Box seen;
    seen.text = box->text();
    seen.informativeText = box->informativeText();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      seen.informativeFormat = label->textFormat();
    seen.title = box->windowTitle();
    seen.icon = box->icon();
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    if (box->defaultButton() != nullptr) seen.defaultButton = box->defaultButton()->text();
    if (box->escapeButton() != nullptr) seen.escapeButton = box->escapeButton()->text();
    seen.applicationModal = box->windowModality() == Qt::ApplicationModal;
    seen.frame = box->frameGeometry();
    boxes_ << seen;
    if (whenShown) whenShown();
    switch (how) {
      case CloseBy::Click:
        if (QAbstractButton* ok = ButtonWithText(box, QStringLiteral("OK"))) {
          ok->click();
        } else {
          return QStringLiteral("the message box has no \"OK\" button");
        }
        break;
      case CloseBy::Enter:
        QTest::keyClick(box, Qt::Key_Return);
        break;
      case CloseBy::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    }
    return {};
  });
}

void ModalDriver::AcceptFileDialog(const QString& name) {
  Enqueue([this, name](QWidget* w) -> QString {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) return QStringLiteral("expected a file dialog, found ") + Describe(w);
    dialogs_ << Proposal(dialog);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (edit == nullptr) return QStringLiteral("the file dialog has no name field");
    edit->setText(name);
    // What the Open or Save button does; accept() is protected in QFileDialog.
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    return {};
  });
}

void ModalDriver::CancelFileDialog() {
  Enqueue([this](QWidget* w) -> QString {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (dialog == nullptr) return QStringLiteral("expected a file dialog, found ") + Describe(w);
    dialogs_ << Proposal(dialog);
    dialog->reject();
    return {};
  });
}

void ModalDriver::Answer(std::function<QString(QWidget*)> answer) { Enqueue(std::move(answer)); }

QByteArray ModalDriver::Failure() const {
  QStringList all = failures_;
  if (!steps_.empty())
    all << QStringLiteral("%1 queued answer(s) never used").arg(steps_.size());
  return all.join(QStringLiteral("; ")).toUtf8();
}

void ModalDriver::Fail(const QString& why) { failures_ << why; }

void ModalDriver::Poll() {
  QWidget* w = QApplication::activeModalWidget();
  if (w != nullptr && busy_.contains(w)) return;  // its answer is under way
  if (steps_.empty()) {
    if (w != nullptr) {
      QString what = Describe(w);
      if (auto* box = qobject_cast<QMessageBox*>(w)) what += QStringLiteral(": ") + box->text();
      Fail(QStringLiteral("unexpected ") + what);
      CloseAnyway(w);
    }
    return;
  }
  if (w == nullptr) {
    if (std::chrono::steady_clock::now() - waitingSince_ > deadline_) {
      Fail(QStringLiteral("no modal window appeared before the deadline"));
      steps_.clear();
    }
    return;
  }
  auto step = std::move(steps_.front());
  steps_.pop_front();
  waitingSince_ = std::chrono::steady_clock::now();
  const QPointer<QWidget> guard(w);
  busy_ << guard;
  // The answer runs from a timer of its own: an answer can open another modal
  // window (a dialog's own question), whose loop must still find this poll
  // running, and Qt does not re-enter a timer that is still being handled.
  QTimer::singleShot(0, this, [this, step = std::move(step), guard] {
    const QString problem = guard ? step(guard) : QStringLiteral("the modal window vanished");
    busy_.removeAll(guard);
    if (!problem.isEmpty()) Fail(problem);
    if (guard && guard->isVisible() && QApplication::activeModalWidget() == guard) {
      if (problem.isEmpty()) Fail(Describe(guard) + QStringLiteral(" stayed open after its answer"));
      CloseAnyway(guard);
    }
  });
}

void ModalDriver::CloseAnyway(QWidget* w) {
  // So that the command under test returns and the test can report.
  if (auto* dialog = qobject_cast<QDialog*>(w)) {
    dialog->reject();
  } else {
    w->close();
  }
}
