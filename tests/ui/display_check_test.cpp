// The check for a display that the window makes before Qt starts: which
// environments let Qt open the window, and what is said when none can.
#include <QHash>
#include <QStringList>
#include <QTest>
#include <string>
#include <vector>

#include "ui/display_check.h"

class DisplayCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void missingDisplay_data() {
    QTest::addColumn<QStringList>("environment");  // NAME=value
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");  // a part of what is said; empty: nothing is said
    const QString neither = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    QTest::newRow("nothing set") << QStringList{} << QStringList{} << neither;
    QTest::newRow("empty DISPLAY") << QStringList{"DISPLAY="} << QStringList{} << neither;
    QTest::newRow("X display") << QStringList{"DISPLAY=:0"} << QStringList{} << QString();
    QTest::newRow("Wayland display") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << QString();
    QTest::newRow("offscreen chosen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << QString();
    QTest::newRow("xcb chosen, no DISPLAY")
        << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"} << QStringList{}
        << "DISPLAY is not set (the platform is xcb)";
    QTest::newRow("xcb with options, DISPLAY set")
        << QStringList{"QT_QPA_PLATFORM=xcb:nograb", "DISPLAY=:1"} << QStringList{} << QString();
    QTest::newRow("xcb, then offscreen") << QStringList{"QT_QPA_PLATFORM=xcb;offscreen"} << QStringList{}
                                         << QString();
    QTest::newRow("wayland chosen: left to Qt") << QStringList{"QT_QPA_PLATFORM=wayland"} << QStringList{}
                                                << QString();
    QTest::newRow("-platform offscreen") << QStringList{} << QStringList{"-platform", "offscreen"} << QString();
    QTest::newRow("--platform offscreen") << QStringList{} << QStringList{"--platform", "offscreen"} << QString();
    QTest::newRow("-platform xcb over offscreen")
        << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{"-platform", "xcb"} << "DISPLAY is not set";
  }
  void missingDisplay() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QHash<QString, QString> values;
    for (const QString& entry : environment) values.insert(entry.section('=', 0, 0), entry.section('=', 1));
    const EnvironmentLookup lookup = [&values](const char* name) {
      return values.value(QString::fromLatin1(name)).toStdString();
    };
    std::vector<std::string> strings{"eep25"};
    for (const QString& a : arguments) strings.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& a : strings) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const QString text = QString::fromStdString(MissingDisplay(int(strings.size()), argv.data(), lookup));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The desktop is always there (ui/display_check_native.cpp): whatever
    // the variables say, the window starts, and what the rows expect of an
    // X11 or Wayland session does not apply.
    said.clear();
#endif
    if (said.isEmpty()) {
      QCOMPARE(text, QString());
    } else {
      QVERIFY2(text.contains(said), qPrintable(text));
      QVERIFY(text.contains("xvfb-run eep25"));
      QVERIFY(text.endsWith('\n'));
    }
  }
};

QTEST_APPLESS_MAIN(DisplayCheckTest)
#include "display_check_test.moc"
