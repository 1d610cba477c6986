// The main window: its controls and menu, the start-up activation, the
// message box, exit, and what happens to an exception that escapes a handler.
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

#include "image/hex_file.h"
#include "image/image.h"
#include "messages/messages.h"
#include "modal_driver.h"
#include "window_probe.h"
#include "test_main.h"
#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/image_buffer.h"
#include "ui/message_box.h"

namespace {

using window_probe::ErasedLine;
using window_probe::ErasedListing;
using window_probe::MemoLines;

void FillImage(std::uint8_t first) {
  for (int i = 0; i < ImageSize; ++i) ImageBuffer[i] = static_cast<std::uint8_t>(first + i);
}

bool ImageIs(std::uint8_t first) {
  for (int i = 0; i < ImageSize; ++i) {
    if (ImageBuffer[i] != static_cast<std::uint8_t>(first + i)) return false;
  }
  return true;
}

}  // namespace

Q_DECLARE_METATYPE(ModalDriver::CloseBy)

class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;

  // Shows the window and lets the start-up activation run.
  void ShowForm() { QVERIFY(window_probe::ShowStarted(*form_)); }

 private slots:
  void init() {
    std::fill(std::begin(ImageBuffer), std::end(ImageBuffer), std::uint8_t{0});
    form_ = std::make_unique<TForm1>();
  }
  void cleanup() { form_.reset(); }

  void clearBufferErasesEveryByte() {
    for (int i = 0; i < ImageSize; ++i) ImageBuffer[i] = static_cast<std::uint8_t>(i);
    ClearBuffer();
    for (int i = 0; i < ImageSize; ++i) QVERIFY2(ImageBuffer[i] == ErasedByte, qPrintable(QString::number(i)));
  }

  void createdState() {
    TForm1& f = *form_;
    QCOMPARE(Form1, &f);
    QCOMPARE(f.objectName(), QStringLiteral("Form1"));
    QCOMPARE(f.windowTitle(), QStringLiteral("Form1"));
    QCOMPARE(f.menuBar(), f.MainMenu1);

    QCOMPARE(f.cbPort->currentIndex(), -1);
    QCOMPARE(f.cbPort->currentText(), QString());
    QVERIFY(!f.cbPort->isEditable());
    QCOMPARE(f.cbPort->maxVisibleItems(), 8);
    QStringList items;
    for (int i = 0; i < f.cbPort->count(); ++i) items << f.cbPort->itemText(i);
    QCOMPARE(items, (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
                                 "COM9", "COM10"}));

    QCOMPARE(f.ProgressBar1->minimum(), 0);
    QCOMPARE(f.ProgressBar1->maximum(), 100);
    QCOMPARE(f.ProgressBar1->value(), 0);
    QVERIFY(!f.ProgressBar1->isTextVisible());
    QCOMPARE(f.ProgressBar1->orientation(), Qt::Horizontal);
    QCOMPARE(f.ProgressBar1->focusPolicy(), Qt::NoFocus);

    QCOMPARE(f.Memo1->toPlainText(), QString());
    QVERIFY(!f.Memo1->isReadOnly());
    QCOMPARE(f.Memo1->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(f.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(f.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(f.Memo1->tabChangesFocus());
  }

  void controlNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    const char* const controls[][2] = {
        {"Panel1", "QFrame"},          {"cbPort", "QComboBox"},
        {"ProgressBar1", "QProgressBar"}, {"Memo1", "QPlainTextEdit"},
        {"MainMenu1", "QMenuBar"},     {"File1", "QMenu"},
        {"Tool2", "QMenu"},            {"mnOpen", "QAction"},
        {"mnSave", "QAction"},         {"mnExit", "QAction"},
        {"mnRead", "QAction"},         {"mnWrite", "QAction"},
        {"mnCompare", "QAction"},      {"mnBufClear", "QAction"},
        {"mnPortMap", "QAction"},
        {"mnProduction", "QAction"},
        {"OpenDialog1", "QFileDialog"}, {"SaveDialog1", "QFileDialog"},
    };
    for (const auto& c : controls)
      QTest::newRow(c[0]) << QString::fromLatin1(c[0]) << QString::fromLatin1(c[1]);
  }
  void controlNames() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    const QList<QObject*> found = form_->findChildren<QObject*>(name);
    QCOMPARE(found.size(), 1);
    QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), className);
  }

  void menu_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("File1") << QStringLiteral("ファイル(&F)")
                           << QStringList{"mnOpen", "mnSave", "mnExit"}
                           << QStringList{"インテルHEXファイルを開く(&O)",
                                          "インテルHEXファイルに保存(&S)", "終了(&X)"};
    QTest::newRow("Tool2") << QStringLiteral("ツール(&T)")
                           << QStringList{"mnRead", "mnWrite", "mnCompare", "mnBufClear", "mnPortMap",
                                          "mnProduction"}
                           << QStringList{"SPIデバイスの読み出し(&R)", "SPIデバイスの書き込み(&W)",
                                          "SPIデバイスの比較(&C)", "バッファのクリア(&B)",
                                          "ポートの割り当て(&P)…", "量産(&J)…"};
  }
  void menu() {
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    QFETCH(QStringList, captions);
    const int index = QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("File1") ? 0 : 1;
    const QList<QAction*> bar = form_->MainMenu1->actions();
    QCOMPARE(bar.size(), 2);
    QMenu* m = bar[index]->menu();
    QVERIFY(m != nullptr);
    QCOMPARE(m->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(m->title(), menu);
    const QList<QAction*> actions = m->actions();
    QCOMPARE(actions.size(), items.size());  // so no separators either
    for (int i = 0; i < actions.size(); ++i) {
      QAction* a = actions[i];
      QCOMPARE(a->objectName(), items[i]);
      QCOMPARE(a->text(), captions[i]);
      QVERIFY(!a->isSeparator());
      QVERIFY(a->shortcut().isEmpty());
      QVERIFY(!a->isCheckable());
      QVERIFY(a->isEnabled());
      QVERIFY(a->isVisible());
    }
  }

  void geometryAtStart() {
    ShowForm();
    TForm1& f = *form_;
    QCOMPARE(f.frameGeometry().topLeft(), QPoint(192, 114));
    QCOMPARE(f.centralWidget()->size(), QSize(424, 482));
    QCOMPARE(f.Panel1->geometry(), QRect(0, 0, 424, 33));
    QCOMPARE(f.Memo1->geometry(), QRect(0, 33, 424, 449));
    QCOMPARE(f.cbPort->geometry(), QRect(16, 8, 81, 20));
    QCOMPARE(f.ProgressBar1->geometry(), QRect(208, 8, 150, 17));
  }

  void resizeKeepsPanel_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider and taller") << QSize(900, 700);
    QTest::newRow("narrower and lower") << QSize(300, 200);
    QTest::newRow("very low") << QSize(424, 60);
  }
  void resizeKeepsPanel() {
    QFETCH(QSize, size);
    ShowForm();
    TForm1& f = *form_;
    f.resize(size.width(), size.height() + f.MainMenu1->height());
    QCoreApplication::processEvents();
    const QSize client = f.centralWidget()->size();
    QCOMPARE(client.width(), size.width());
    QCOMPARE(f.Panel1->geometry(), QRect(0, 0, client.width(), 33));
    QCOMPARE(f.Memo1->geometry(), QRect(0, 33, client.width(), client.height() - 33));
    QCOMPARE(f.cbPort->geometry(), QRect(16, 8, 81, 20));
    QCOMPARE(f.ProgressBar1->geometry(), QRect(208, 8, 150, 17));
  }

  void fonts() {
    TForm1& f = *form_;
    QCOMPARE(f.font().families().mid(0, 2), (QStringList{"ＭＳ Ｐゴシック", "IPAPGothic"}));
    QCOMPARE(f.font().pixelSize(), 12);
    QCOMPARE(f.cbPort->font().families(), f.font().families());
    // The drop-down menus are windows of their own and get the window's font too.
    for (const QMenu* menu : {f.File1, f.Tool2}) {
      QCOMPARE(menu->font().families(), f.font().families());
      QCOMPARE(menu->font().pixelSize(), 12);
      QCOMPARE(QFontInfo(menu->font()).family(), QFontInfo(f.font()).family());
    }
    const QFont memo = f.Memo1->font();
    QCOMPARE(memo.families().mid(0, 2), (QStringList{"ＭＳ ゴシック", "IPAGothic"}));
    QCOMPARE(memo.families().size(), 3);  // then the system's fixed font
    QCOMPARE(memo.pixelSize(), 13);
    QVERIFY(memo.fixedPitch());
    // What is drawn: the Windows fonts where they exist, else the IPA ones.
    const QFontInfo drawn(memo);
    QVERIFY2(drawn.family() == QStringLiteral("ＭＳ ゴシック") ||
                 drawn.family() == QStringLiteral("IPAGothic"),
             qPrintable(drawn.family()));
    QCOMPARE(drawn.pixelSize(), 13);
    // Every character of the listing takes the same width, so its columns line up.
    const QFontMetrics metrics(memo);
    const int width = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar c : QStringLiteral("0123456789ABCDEF: "))
      QCOMPARE(metrics.horizontalAdvance(c), width);
    const QFontInfo window(f.font());
    QVERIFY2(window.family() == QStringLiteral("ＭＳ Ｐゴシック") ||
                 window.family() == QStringLiteral("IPAPGothic"),
             qPrintable(window.family()));
  }

  void firstActivation() {
    ShowForm();
    TForm1& f = *form_;
    QCOMPARE(f.cbPort->currentIndex(), 2);
    QCOMPARE(f.cbPort->currentText(), QStringLiteral("COM3"));
    QVERIFY(std::all_of(std::begin(ImageBuffer), std::end(ImageBuffer),
                        [](std::uint8_t b) { return b == ErasedByte; }));
    QCOMPARE(MemoLines(f), ErasedListing());
    QCOMPARE(f.Memo1->toPlainText().split(QLatin1Char('\n')).first(),
             QStringLiteral("0000: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF "));
    QCOMPARE(f.focusWidget(), f.cbPort);
  }

  void laterActivationsChangeNothing() {
    ShowForm();
    TForm1& f = *form_;
    f.cbPort->setCurrentIndex(4);
    FillImage(0x20);
    ShowBuffer(&f);
    const QString listing = f.Memo1->toPlainText();

    ModalDriver driver;
    driver.AnswerMessageBox();
    ShowMessage(QStringLiteral("データは一致しました。"));
    QVERIFY2(driver.ok(), driver.Failure());
    QEvent deactivate(QEvent::WindowDeactivate);
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&f, &deactivate);
    QApplication::sendEvent(&f, &activate);
    f.showMinimized();
    QCoreApplication::processEvents();
    f.showNormal();
    QCoreApplication::processEvents();

    QCOMPARE(f.cbPort->currentIndex(), 4);
    QVERIFY(ImageIs(0x20));
    QCOMPARE(f.Memo1->toPlainText(), listing);
  }

  void activationComesBeforeACommand() {
    // Never shown, so never activated: the command still finds the window set up.
    TForm1& f = *form_;
    ModalDriver driver;
    driver.CancelFileDialog();
    f.mnSave->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(f.cbPort->currentIndex(), 2);
    QCOMPARE(MemoLines(f), ErasedListing());
  }

  void tabOrder() {
    ShowForm();
    TForm1& f = *form_;
    QApplication::setActiveWindow(&f);
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QCOMPARE(QApplication::focusWidget(), f.cbPort);
    QTest::keyClick(f.cbPort, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.Memo1);
    QTest::keyClick(f.Memo1, Qt::Key_Tab);  // moves on, inserts no tab
    QCOMPARE(QApplication::focusWidget(), f.cbPort);
    QVERIFY(!f.Memo1->toPlainText().contains(QLatin1Char('\t')));
  }

  void portListShowsEight() {
    ShowForm();
    TForm1& f = *form_;
    f.cbPort->showPopup();
    QAbstractItemView* view = f.cbPort->view();
    QVERIFY(view->isVisible());
    const int row = view->sizeHintForRow(0);
    QVERIFY(row > 0);
    QCOMPARE(view->viewport()->height() / row, 8);
    f.cbPort->hidePopup();
  }

  void messageBox_data() {
    QTest::addColumn<ModalDriver::CloseBy>("how");
    QTest::newRow("OK clicked") << ModalDriver::CloseBy::Click;
    QTest::newRow("Enter") << ModalDriver::CloseBy::Enter;
    QTest::newRow("Esc") << ModalDriver::CloseBy::Escape;
  }
  void messageBox() {
    QFETCH(ModalDriver::CloseBy, how);
    ShowForm();
    ModalDriver driver;
    driver.AnswerMessageBox(how);
    ShowMessage(QStringLiteral("ポートのオープンに失敗しました。"));
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    const ModalDriver::Box& box = driver.boxes().first();
    QCOMPARE(box.text, QStringLiteral("ポートのオープンに失敗しました。"));
    QCOMPARE(box.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    QCOMPARE(box.title, ApplicationTitle());
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QCOMPARE(box.buttons, QStringList{"OK"});
    QCOMPARE(box.defaultButton, QStringLiteral("OK"));
    QCOMPARE(box.escapeButton, QStringLiteral("OK"));
    QVERIFY(box.applicationModal);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QVERIFY2((box.frame.center() - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centre %1,%2, screen centre %3,%4")
                            .arg(box.frame.center().x())
                            .arg(box.frame.center().y())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));
  }

  // The boxes are windows of their own, drawn in the window's font, and as
  // wide as the longest line of their detail, so that a Japanese line does
  // not break inside a word; only a line wider than the screen allows wraps.
  void messageBoxFitsItsDetail_data() {
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("fits");  // on the offscreen platform's 800-pixel screen
    qputenv("EEP25_COM5", "/dev/ttyUSB1");
    HexSaveReport inPlace;
    inPlace.cause = HexSaveReport::Cause::NoSpace;
    inPlace.inPlace = true;
    const auto text = [](const std::string& utf8) { return QString::fromStdString(utf8); };
    // COM5 as the window names it after a failed transaction.
    messages::ChosenPort com5;
    com5.number = 5;
    com5.device = "/dev/ttyUSB1";
    QTest::newRow("check after a write")
        << text(messages::DescribeWriteMismatch(256, 5, 0x55, 0xFF)) << true;
    QTest::newRow("compare") << text(messages::DescribeMismatch(5, 0x55, 0xFF)) << true;
    QTest::newRow("no chip's answer on COM5")
        << text(messages::DescribeLinkFailure({LinkResult::ShortReply, 18, 2, 0, true}, com5)) << true;
    QTest::newRow("save stopped part-way in place")
        << QStringLiteral("ファイル: /home/user/eep25/calibration.HEX\n") + text(messages::DescribeHexSave(inPlace))
        << true;
    QTest::newRow("no reply on COM5") << text(messages::DescribeLinkFailure({LinkResult::NoReply, 18, 0, 0}, com5))
                                      << true;
    // Lines of about 900 pixels.
    QTest::newRow("device not found on COM7")
        << text(messages::DescribeOpenError({serial::OpenError::Kind::NotFound, "/dev/ttyUSB7", 2, {}}, 7)) << false;
    QTest::newRow("a path wider than the screen")
        << QStringLiteral("ファイル: /") + QStringLiteral("とても長いフォルダーの名前/").repeated(12) +
               QStringLiteral("image.HEX\n") + text(messages::DescribeHexLoad({HexLoadReport::Cause::BadChecksum, 2}))
        << false;
    qunsetenv("EEP25_COM5");
  }
  void messageBoxFitsItsDetail() {
    QFETCH(QString, detail);
    QFETCH(bool, fits);
    ShowForm();
    QFont boxFont;
    QFont labelFont;
    int width = 0;
    int height = -1;
    int needed = -1;     // the label's height at its width
    int unwrapped = -1;  // its height when no line wraps
    int boxWidth = 0;
    ModalDriver driver;
    driver.AnswerMessageBox(ModalDriver::CloseBy::Click, [&] {
      QWidget* box = QApplication::activeModalWidget();
      auto* label = box != nullptr ? box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")) : nullptr;
      if (label == nullptr) return;
      boxFont = box->font();
      labelFont = label->font();
      width = label->width();
      height = label->height();
      needed = label->heightForWidth(width);
      unwrapped = label->heightForWidth(100000);
      boxWidth = box->width();
    });
    ShowMessage(QStringLiteral("データは一致しませんでした。"), detail);
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(unwrapped > 0);
    QCOMPARE(boxFont, form_->font());
    QCOMPARE(labelFont, form_->font());
    QVERIFY2(height >= needed, qPrintable(QStringLiteral("label %1 high, its text %2").arg(height).arg(needed)));
    if (fits) {
      QVERIFY2(needed == unwrapped, qPrintable(QStringLiteral("%1 pixels wide: %2 pixels high, unwrapped %3")
                                                   .arg(width).arg(needed).arg(unwrapped)));
      int longest = 0;
      for (const QString& line : detail.split('\n'))
        longest = std::max(longest, QFontMetrics(form_->font()).horizontalAdvance(line));
      QVERIFY(width >= longest);
    } else {
      // Wrapped, in a box as wide as Qt lets it grow: the whole of a screen
      // up to 1024 pixels wide.
      QVERIFY(needed > unwrapped);
      const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();
      QVERIFY(screenWidth <= 1024);
      QCOMPARE(boxWidth, screenWidth);
    }
  }

  void exceptionInHandler_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("out of memory") << 0 << QStringLiteral("std::bad_alloc");
    QTest::newRow("runtime error") << 1 << QStringLiteral("予期しない状態です");
    QTest::newRow("no std::exception") << 2 << UnknownExceptionText();
  }
  void exceptionInHandler() {
    QFETCH(int, kind);
    QFETCH(QString, message);
    ShowForm();
    TForm1& f = *form_;
    f.cbPort->setCurrentIndex(5);
    QAction failing(QStringLiteral("failing"));
    f.Tool2->addAction(&failing);
    ConnectHandler(&failing, &f, [kind, message] {
      if (kind == 0) throw std::bad_alloc();
      if (kind == 1) throw std::runtime_error(message.toStdString());
      throw 42;
    });

    ModalDriver driver;
    driver.AnswerMessageBox();
    failing.trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(driver.boxes().first().text, message);
    QCOMPARE(driver.boxes().first().title, ApplicationTitle());
    QCOMPARE(driver.boxes().first().buttons, QStringList{"OK"});

    // The window goes on working.
    FillImage(0x40);
    f.mnBufClear->trigger();
    QCOMPARE(MemoLines(f), ErasedListing());
    QCOMPARE(f.cbPort->currentIndex(), 5);
    QVERIFY(f.isVisible());
  }

  void exceptionOutsideHandlersReachesTheErrorBox() {
    ShowForm();
    ModalDriver driver;
    driver.AnswerMessageBox();
    QEventLoop loop;
    QTimer::singleShot(0, form_.get(), [] { throw std::runtime_error("timer failed"); });
    QTimer::singleShot(0, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().icon, QMessageBox::Critical);
    QCOMPARE(driver.boxes().first().text, QStringLiteral("timer failed"));
    QVERIFY(form_->isVisible());
  }

  void exitClosesWithoutAsking_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("exit item") << true;
    QTest::newRow("close box") << false;
  }
  void exitClosesWithoutAsking() {
    QFETCH(bool, byMenu);
    ShowForm();
    FillImage(0x60);  // never saved: still no question
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    QTimer::singleShot(0, form_.get(), [this, byMenu] {
      if (byMenu) {
        form_->mnExit->trigger();
      } else {
        form_->close();
      }
    });
    // Only a deadline: the loop must end through the window's closing.
    bool timedOut = false;
    QTimer::singleShot(10000, qApp, [&timedOut] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    const int rc = QApplication::exec();
    QVERIFY(!timedOut);
    QCOMPARE(rc, 0);
    QVERIFY(!form_->isVisible());
    QCOMPARE(lastClosed.count(), 1);
  }
};

EEP25_QTEST_MAIN(WindowTest)
#include "window_test.moc"
