// The "ポートの割り当て" dialog: what it lists for COM1 to COM10, what it
// saves and where (read by QSettings as the window's settings, and read
// back from what QSettings wrote), EEP25_COMn winning, names it refuses, the
// menu item, and the port selector's tooltip.
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "modal_driver.h"
#include "ports/port_map.h"
#include "test_main.h"
#include "ui/Unit1.h"
#include "ui/port_map_dialog.h"
#include "window_probe.h"

namespace {

const QString kNotSaved = QStringLiteral("ポートの割り当てを保存できませんでした。");
// A setting of the window's besides the mapping, in a group of the test's
// own that the test removes again (on Windows it is in the user's registry).
const QString kOtherGroup = QStringLiteral("portMapTest");
const QString kOtherKey = kOtherGroup + QStringLiteral("/other");

// A CH341A, an FT232H by place and an FT2232H by serial number (as the
// FTDI library lists it, without a place on the bus).
std::vector<ports::FoundProgrammer> Found() {
  return {{ports::FoundProgrammer::Kind::Ch341a, "ch341a:1-4", 1, 4, ""},
          {ports::FoundProgrammer::Kind::Ft232h, "ftdi:0403:6014:0", 2, 3, ""},
          {ports::FoundProgrammer::Kind::Ft2232h, "ftdi:FT2BBBBB", 0, 0, "FT2BBBBB"}};
}

QStringList Items(const QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items << box->itemText(i);
  return items;
}

void SetEnv(int n, const char* value) {
  const QByteArray name = QStringLiteral("EEP25_COM%1").arg(n).toLatin1();
  if (value == nullptr) {
    qunsetenv(name.constData());
  } else {
    qputenv(name.constData(), value);
  }
}

// The window's settings as Qt reads them.
QSettings WindowSettings() { return QSettings(QStringLiteral("eep25"), QStringLiteral("eep25")); }

}  // namespace

class PortMapTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> config_;
  ports::SavedMap before_;  // the user's mapping in the registry, put back at the end

 private slots:
#ifdef Q_OS_WIN
  void initTestCase() { before_ = ports::LoadSavedMap(); }
  void cleanupTestCase() { QVERIFY(ports::SaveSavedMap(before_)); }
#endif
  void init() {
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    for (int n = 1; n <= 10; ++n) SetEnv(n, nullptr);
    QVERIFY(ports::SaveSavedMap({}));
  }
  void cleanup() {
#ifdef Q_OS_WIN
    // Elsewhere the settings' folder goes with the test; QSettings keeps
    // the first folder it used, so it is not opened here before the test
    // that reads it.
    WindowSettings().remove(kOtherGroup);
#endif
    QVERIFY(ports::SaveSavedMap({}));
    for (int n = 1; n <= 10; ++n) SetEnv(n, nullptr);
    config_.reset();
  }

  void listsTenPortsWithWhatIsFound() {
    QVERIFY(ports::SaveSavedMap({{2, "rfc2217://bench:4000"}}));
    TPortMapDialog dialog(nullptr, Found());
    for (int n = 1; n <= 10; ++n) {
      QComboBox* box = dialog.NameBox(n);
      QVERIFY(box->isEditable());
      QVERIFY(box->isEnabled());
      QCOMPARE(Items(box), (QStringList{QString(), "sim", "ch341a:1-4", "ftdi:0403:6014:0", "ftdi:FT2BBBBB"}));
    }
    QCOMPARE(dialog.NameBox(2)->currentText(), QStringLiteral("rfc2217://bench:4000"));
    QCOMPARE(dialog.Description(2)->text(), QStringLiteral("ネットワーク上のポート（RFC 2217）"));
    QCOMPARE(dialog.NameBox(1)->currentText(), QString());
    QCOMPARE(dialog.Description(1)->text(), QStringLiteral("このコンピューターのシリアルポート COM1"));
    dialog.NameBox(1)->setCurrentIndex(2);
    QCOMPARE(dialog.Description(1)->text(), QStringLiteral("CH341A（USB 1-4、いま接続されています）"));
    dialog.NameBox(1)->setEditText(QStringLiteral("serprog:/dev/ttyACM0?baud=115200"));
    QCOMPARE(dialog.Description(1)->text(), QStringLiteral("serprog 対応ライター"));
  }

  void describesEachKindOfName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::newRow("nothing") << QString() << QStringLiteral("このコンピューターのシリアルポート COM3");
    QTest::newRow("simulator") << QStringLiteral("sim:25x640") << QStringLiteral("シミュレーター（模擬のブリッジとチップ）");
    QTest::newRow("FT232H found") << QStringLiteral("ftdi:0403:6014:0?spi=1000000")
                                  << QStringLiteral("FT232H（USB 2-3、いま接続されています）");
    QTest::newRow("FT2232H by serial") << QStringLiteral("ftdi:FT2BBBBB?interface=B")
                                       << QStringLiteral("FT2232H（シリアル番号 FT2BBBBB、いま接続されています）");
    QTest::newRow("FTDI board not found") << QStringLiteral("ftdi:FT9ZZZZZ")
                                          << QStringLiteral("FTDI のボード（いまは見つかりません）");
    QTest::newRow("CH341A not found") << QStringLiteral("ch341a:3-9") << QStringLiteral("CH341A（いまは見つかりません）");
    QTest::newRow("local device") << QStringLiteral("/dev/ttyUSB0") << QStringLiteral("シリアルポート /dev/ttyUSB0");
    QTest::newRow("unknown chip") << QStringLiteral("sim:25x999")
                                  << QStringLiteral("使えない名前です: シミュレーターにそのチップはありません。");
    QTest::newRow("a prefix one edit away") << QStringLiteral("Ch341:1-4")
                                            << QStringLiteral("使えない名前です: どの種類のポートの書き方でもありません。"
                                                              "ch341a: の誤りではありませんか？");
    QTest::newRow("bad options") << QStringLiteral("sim?speed=1")
                                 << QStringLiteral("使えない名前です: 「?」の後のオプションが正しくありません。");
  }
  void describesEachKindOfName() {
    QFETCH(QString, name);
    QFETCH(QString, description);
    QCOMPARE(DescribeMappedName(3, name, Found()), description);
  }

  // What the dialog saves is what QSettings reads as the window's settings,
  // and what QSettings wrote there the dialog shows.
  void savesWhereQSettingsReads() {
    {
      TPortMapDialog dialog(nullptr, Found());
      dialog.NameBox(2)->setEditText(QStringLiteral("rfc2217://bench:4000?baud=9600"));
      dialog.NameBox(5)->setCurrentIndex(2);
      dialog.NameBox(9)->setEditText(QStringLiteral("sim:/home/ユーザー/チップ.bin"));
      ModalDriver driver;  // nothing to say
      dialog.accept();
      QVERIFY2(driver.ok(), driver.Failure());
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QSettings settings = WindowSettings();
    settings.beginGroup(QStringLiteral("ports"));
    QCOMPARE(settings.childKeys().size(), 3);
    QCOMPARE(settings.value(QStringLiteral("COM2")).toString(), QStringLiteral("rfc2217://bench:4000?baud=9600"));
    QCOMPARE(settings.value(QStringLiteral("COM5")).toString(), QStringLiteral("ch341a:1-4"));
    QCOMPARE(settings.value(QStringLiteral("COM9")).toString(), QStringLiteral("sim:/home/ユーザー/チップ.bin"));
    settings.remove(QStringLiteral("COM2"));
    settings.setValue(QStringLiteral("COM7"), QStringLiteral(" a;b\t@c"));
    settings.setValue(QStringLiteral("COM8"), QStringLiteral("@sim"));
    settings.endGroup();
    settings.setValue(kOtherKey, 5);
    settings.sync();
    QCOMPARE(settings.status(), QSettings::NoError);

    QCOMPARE(ports::LoadSavedMap(), (ports::SavedMap{{5, "ch341a:1-4"},
                                                     {7, " a;b\t@c"},
                                                     {8, "@sim"},
                                                     {9, "sim:/home/ユーザー/チップ.bin"}}));
    TPortMapDialog dialog(nullptr, {});
    QCOMPARE(dialog.NameBox(7)->currentText(), QStringLiteral(" a;b\t@c"));
    // Saving again keeps what else the window's settings hold.
    dialog.NameBox(7)->setEditText(QString());
    dialog.NameBox(8)->setEditText(QString());
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QSettings again = WindowSettings();
    QCOMPARE(again.value(kOtherKey).toInt(), 5);
    QCOMPARE(again.value(QStringLiteral("ports/COM5")).toString(), QStringLiteral("ch341a:1-4"));
    QVERIFY(!again.contains(QStringLiteral("ports/COM7")));
  }

  // EEP25_COMn wins: shown, not to be changed, and the saved name under it
  // stays saved.
  void environmentWins() {
    QVERIFY(ports::SaveSavedMap({{3, "ch341a:"}}));
    SetEnv(3, "sim:/tmp/env-chip.bin");
    TPortMapDialog dialog(nullptr, Found());
    QCOMPARE(dialog.NameBox(3)->currentText(), QStringLiteral("sim:/tmp/env-chip.bin"));
    QVERIFY(!dialog.NameBox(3)->isEnabled());
    QCOMPARE(dialog.Description(3)->text(), QStringLiteral("環境変数 EEP25_COM3 による割り当てが優先されます"));
    dialog.NameBox(4)->setEditText(QStringLiteral("sim"));
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ports::LoadSavedMap(), (ports::SavedMap{{3, "ch341a:"}, {4, "sim"}}));
    QCOMPARE(PortToolTip(3), QStringLiteral("COM3: sim:/tmp/env-chip.bin（環境変数 EEP25_COM3 による割り当て）"));
    QCOMPARE(PortToolTip(4), QStringLiteral("COM4: sim（ポートの割り当てで保存）"));
  }

  void refusesANameThatCannotBeUsed() {
    QVERIFY(ports::SaveSavedMap({{1, "sim"}}));
    TPortMapDialog dialog(nullptr, {});
    dialog.show();
    dialog.NameBox(1)->setEditText(QString());
    dialog.NameBox(4)->setEditText(QStringLiteral("ch341a:bus4"));
    ModalDriver driver;
    driver.AnswerMessageBox();
    dialog.accept();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kNotSaved);
    QCOMPARE(driver.boxes().first().informativeText,
             QStringLiteral("COM4 の「ch341a:bus4」: ライターの名前が正しくありません。"));
    QVERIFY(dialog.isVisible());  // still open, to mend the name
    QCOMPARE(ports::LoadSavedMap(), (ports::SavedMap{{1, "sim"}}));  // nothing saved
  }

#ifdef Q_OS_WIN
  // What the makers' libraries find: the CH341As that WCH's library opens,
  // by index, and the boards that FTDI's D2XX lists, each by its serial
  // number. Under Wine, the project's stand-ins for CH341DLLA64.DLL and
  // ftd2xx.dll beside the test, with the programmers of
  // EEP25_STANDIN_CH341 and EEP25_STANDIN_BOARDS
  // (tools/windows-window-check.sh).
  void listsWhatTheMakersLibrariesFind() {
    const QByteArray boards = qgetenv("EEP25_STANDIN_BOARDS");
    const QByteArray ch341 = qgetenv("EEP25_STANDIN_CH341");
    if (boards.isEmpty() || ch341.isEmpty())
      QSKIP("no stand-ins of the makers' libraries here: tools/windows-window-check.sh runs this case with them");
    QStringList expected;
    for (const QByteArray& item : ch341.split(';'))
      if (!item.isEmpty()) expected << QStringLiteral("ch341a:%1").arg(expected.size());
    const qsizetype programmers = expected.size();
    for (const QByteArray& item : boards.split(';'))
      if (!item.isEmpty()) expected << QStringLiteral("ftdi:") + QString::fromUtf8(item.split(',').first());
    QVERIFY(programmers >= 1 && expected.size() - programmers >= 2);
    TPortMapDialog dialog(nullptr, ports::FindProgrammersNow());
    QStringList offered = Items(dialog.NameBox(1));
    offered.removeAll(QString());
    offered.removeAll(QStringLiteral("sim"));
    QCOMPARE(offered, expected);
    const QString board = expected.at(programmers + 1);
    dialog.NameBox(1)->setEditText(board);
    QCOMPARE(dialog.Description(1)->text(),
             QStringLiteral("FT232H（シリアル番号 %1、いま接続されています）").arg(board.mid(5)));
    dialog.NameBox(1)->setEditText(expected.first());
    QCOMPARE(dialog.Description(1)->text(), QStringLiteral("CH341A（いま接続されています）"));
  }
#endif

#ifndef Q_OS_WIN
  void tellsWhyTheStoreRefused() {
    qunsetenv("XDG_CONFIG_HOME");
    const QByteArray home = qgetenv("HOME");
    qunsetenv("HOME");
    QString problem;
    const bool saved = SavePortMap({{1, "sim"}}, &problem);
    qputenv("HOME", home);
    QVERIFY(!saved);
    QVERIFY2(problem.contains(QStringLiteral("HOME")), qPrintable(problem));
  }
#endif

  // The menu item shows the dialog; what it saved serves the next command
  // and shows in the port selector's tooltip.
  void menuItemAndTooltip() {
    TForm1 form;
    QVERIFY(window_probe::ShowStarted(form));
    QCOMPARE(form.cbPort->currentIndex(), 2);
#ifdef Q_OS_WIN
    const QString own = QStringLiteral("\\\\.\\COM3");
#else
    const QString own = QStringLiteral("/dev/ttyS2");
#endif
    QCOMPARE(form.cbPort->toolTip(), QStringLiteral("COM3: %1（割り当てなし）").arg(own));
    ModalDriver driver;
    driver.Answer([](QWidget* w) -> QString {
      auto* dialog = qobject_cast<TPortMapDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no port map dialog");
      if (dialog->windowTitle() != QStringLiteral("ポートの割り当て")) return QStringLiteral("title ") + dialog->windowTitle();
      dialog->NameBox(3)->setEditText(QStringLiteral("sim"));
      dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
      return {};
    });
    form.mnPortMap->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(ports::LoadSavedMap(), (ports::SavedMap{{3, "sim"}}));
    QCOMPARE(form.cbPort->toolTip(), QStringLiteral("COM3: sim（ポートの割り当てで保存）"));
    QCOMPARE(form.cbPort->itemText(2), QStringLiteral("COM3"));  // the items stay COM1 to COM10
    form.cbPort->setCurrentIndex(9);
    QVERIFY(form.cbPort->toolTip().startsWith(QStringLiteral("COM10: ")));
  }
};

EEP25_QTEST_MAIN(PortMapTest)
#include "port_map_test.moc"
