// The check for a display that the window makes before Qt starts: which
// environments let Qt open the window, which X display is asked, and what is
// said when none can be used.
#include <QHash>
#include <QStringList>
#include <QTest>
#include <optional>
#include <string>
#include <vector>

#include "ui/display_check.h"

class DisplayCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void missingDisplay_data() {
    QTest::addColumn<QStringList>("environment");  // NAME=value
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("answer");  // what the X display answers: "ok", "unreachable", "bad name", "no screen"
    QTest::addColumn<QString>("asked");   // the X display asked; empty: none
    QTest::addColumn<QString>("said");    // a part of what is said; empty: nothing is said
    const QString neither = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    const QString ok = "ok";
    QTest::newRow("nothing set") << QStringList{} << QStringList{} << ok << "" << neither;
    QTest::newRow("empty DISPLAY") << QStringList{"DISPLAY="} << QStringList{} << ok << "" << neither;
    QTest::newRow("X display") << QStringList{"DISPLAY=:0"} << QStringList{} << ok << ":0" << QString();
    QTest::newRow("Wayland display") << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << ok << ""
                                     << QString();
    QTest::newRow("offscreen chosen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{} << ok << ""
                                      << QString();
    QTest::newRow("xcb chosen, no DISPLAY")
        << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"} << QStringList{} << ok << ""
        << "DISPLAY is not set (the platform is xcb)";
    QTest::newRow("xcb with options, DISPLAY set")
        << QStringList{"QT_QPA_PLATFORM=xcb:nograb", "DISPLAY=:1"} << QStringList{} << ok << ":1" << QString();
    QTest::newRow("xcb, then offscreen") << QStringList{"QT_QPA_PLATFORM=xcb;offscreen"} << QStringList{} << ok
                                         << "" << QString();
    QTest::newRow("wayland chosen: left to Qt") << QStringList{"QT_QPA_PLATFORM=wayland"} << QStringList{} << ok
                                                << "" << QString();
    QTest::newRow("-platform offscreen") << QStringList{} << QStringList{"-platform", "offscreen"} << ok << ""
                                         << QString();
    QTest::newRow("--platform offscreen") << QStringList{} << QStringList{"--platform", "offscreen"} << ok << ""
                                          << QString();
    QTest::newRow("-platform xcb over offscreen")
        << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{"-platform", "xcb"} << ok << ""
        << "DISPLAY is not set";

    // A display that is set but cannot be used.
    const QString cannotConnect = "X ディスプレイ「:55」に接続できませんでした";
    QTest::newRow("X display that does not answer")
        << QStringList{"DISPLAY=:55"} << QStringList{} << "unreachable" << ":55" << cannotConnect;
    QTest::newRow("xcb chosen, X display that does not answer")
        << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY=:55", "WAYLAND_DISPLAY=wayland-0"} << QStringList{}
        << "unreachable" << ":55" << cannotConnect;
    QTest::newRow("-platform xcb, X display that does not answer")
        << QStringList{"QT_QPA_PLATFORM=offscreen", "DISPLAY=:55"} << QStringList{"-platform", "xcb"}
        << "unreachable" << ":55" << "cannot connect to the X display \":55\"";
    QTest::newRow("X display name that cannot be read")
        << QStringList{"DISPLAY=nonsense"} << QStringList{} << "bad name" << "nonsense" << "「nonsense」を読めません";
    QTest::newRow("X display without that screen")
        << QStringList{"DISPLAY=:0.7"} << QStringList{} << "no screen" << ":0.7" << "その番号の画面がありません";
    QTest::newRow("-display names the X display over DISPLAY")
        << QStringList{"DISPLAY=:0"} << QStringList{"-display", ":55"} << "unreachable" << ":55" << cannotConnect;
    QTest::newRow("--display where DISPLAY is not set")
        << QStringList{} << QStringList{"--display", ":1"} << ok << ":1" << QString();
    // Where Qt would not use X, or has another platform to fall back on, the
    // X display is not asked.
    QTest::newRow("Wayland beside an X display that does not answer")
        << QStringList{"DISPLAY=:55", "WAYLAND_DISPLAY=wayland-0"} << QStringList{} << "unreachable" << ""
        << QString();
    QTest::newRow("offscreen beside an X display that does not answer")
        << QStringList{"DISPLAY=:55", "QT_QPA_PLATFORM=offscreen"} << QStringList{} << "unreachable" << ""
        << QString();
    // Qt tries xcb first and, when it cannot connect, goes on to offscreen.
    QTest::newRow("xcb, then offscreen, X display that does not answer")
        << QStringList{"DISPLAY=:55", "QT_QPA_PLATFORM=xcb;offscreen"} << QStringList{} << "unreachable" << ":55"
        << QString();

    // Wayland displays (wayland-99 has no compositor) and platforms this Qt
    // does not have (it has xcb, wayland, offscreen and minimal).
    const QString noWayland = "Wayland ディスプレイ「wayland-99」に接続できませんでした";
    QTest::newRow("only a Wayland display that does not answer")
        << QStringList{"WAYLAND_DISPLAY=wayland-99", "DISPLAY="} << QStringList{} << ok << "" << noWayland;
    QTest::newRow("a Wayland display that does not answer, beside an X display")
        << QStringList{"WAYLAND_DISPLAY=wayland-99", "DISPLAY=:1"} << QStringList{} << ok << ":1" << QString();
    QTest::newRow("wayland chosen, no compositor")
        << QStringList{"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-99"} << QStringList{} << ok << ""
        << "cannot connect to the Wayland display \"wayland-99\"";
    QTest::newRow("a platform Qt does not have")
        << QStringList{"QT_QPA_PLATFORM=bogus", "DISPLAY=:0"} << QStringList{} << ok << ""
        << "Qt のプラットフォーム「bogus」がこの Qt にはありません（あるのは xcb、wayland、offscreen、minimal）";
    QTest::newRow("-platform that Qt does not have") << QStringList{} << QStringList{"-platform", "vnc"} << ok << ""
                                                     << "this Qt has no platform \"vnc\"";
    QTest::newRow("one it does not have, then one it has")
        << QStringList{"QT_QPA_PLATFORM=bogus;offscreen"} << QStringList{} << ok << "" << QString();
    QTest::newRow("a platform name in capitals") << QStringList{"QT_QPA_PLATFORM=Offscreen"} << QStringList{} << ok
                                                 << "" << QString();
  }

  // A Qt without a Wayland platform: a Wayland display alone gives Qt
  // nothing to open on, and the X display is asked only where it is set.
  void missingDisplayWithoutWaylandPlatform() {
    const auto lookup = [](const char* name) -> std::string {
      return std::string(name) == "WAYLAND_DISPLAY" ? "wayland-99" : "";
    };
    const char* argv[] = {"eep25", nullptr};
    const DisplayProbes probes{[](const std::string&) { return std::optional<messages::XDisplayFault>{}; },
                               [](const std::string&, const std::string&) { return true; },
                               [] { return std::vector<std::string>{"xcb", "offscreen"}; }};
    const QString text = QString::fromStdString(MissingDisplay(1, argv, lookup, probes));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    QCOMPARE(text, QString());
#else
    QVERIFY2(text.contains("this Qt has no Wayland platform"), qPrintable(text));
    QVERIFY2(text.section('\n', 0, 0).contains(QStringLiteral("ディスプレイ")), qPrintable(text));
#endif
  }
  void missingDisplay() {
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, answer);
    QFETCH(QString, asked);
    QFETCH(QString, said);
    QHash<QString, QString> values;
    for (const QString& entry : environment) values.insert(entry.section('=', 0, 0), entry.section('=', 1));
    const EnvironmentLookup lookup = [&values](const char* name) {
      return values.value(QString::fromLatin1(name)).toStdString();
    };
    QStringList probed;
    const XDisplayProbe probe = [&](const std::string& display) -> std::optional<messages::XDisplayFault> {
      probed << QString::fromStdString(display);
      if (answer == "unreachable") return messages::XDisplayFault::Unreachable;
      if (answer == "bad name") return messages::XDisplayFault::BadName;
      if (answer == "no screen") return messages::XDisplayFault::NoSuchScreen;
      return std::nullopt;
    };
    std::vector<std::string> strings{"eep25"};
    for (const QString& a : arguments) strings.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& a : strings) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    const WaylandProbe wayland = [](const std::string& display, const std::string&) { return display != "wayland-99"; };
    const PlatformList platforms = [] { return std::vector<std::string>{"xcb", "wayland", "offscreen", "minimal"}; };
    const QString text = QString::fromStdString(
        MissingDisplay(int(strings.size()), argv.data(), lookup, DisplayProbes{probe, wayland, platforms}));
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The desktop is always there (ui/display_check_native.cpp): whatever
    // the variables say, the window starts, no X display is asked, and what
    // the rows expect of an X11 or Wayland session does not apply.
    QVERIFY(probed.isEmpty());
    said.clear();
#else
    QCOMPARE(probed, asked.isEmpty() ? QStringList{} : QStringList{asked});
#endif
    if (said.isEmpty()) {
      QCOMPARE(text, QString());
    } else {
      QVERIFY2(text.contains(said), qPrintable(text));
      QVERIFY(text.contains("xvfb-run eep25"));
      QVERIFY(text.endsWith('\n'));
      // Japanese first, as every message of the program, then English.
      const QString first = text.section('\n', 0, 0);
      QVERIFY2(first.contains(QStringLiteral("ディスプレイ")), qPrintable(first));
      QVERIFY2(!first.contains(QStringLiteral("display")), qPrintable(first));
      QVERIFY2(text.contains(QStringLiteral("display")), qPrintable(text));
    }
  }
};

QTEST_APPLESS_MAIN(DisplayCheckTest)
#include "display_check_test.moc"
