// The window shows the icon its desktop entry names, in every size that is
// installed (packaging/icons), and the program names that entry, by which
// Wayland desktops match the window to it.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QTest>

#include "test_main.h"
#include "ui/Unit1.h"

class WindowIconTest : public QObject {
  Q_OBJECT

 private slots:
  void everyInstalledSize_data() {
    QTest::addColumn<int>("size");
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
      QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
  }

  // Pixel for pixel the file the package installs for that size.
  void everyInstalledSize() {
    QFETCH(int, size);
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    const QImage installed(QStringLiteral(EEP25_ICON_DIR "/eep25-%1.png").arg(size));
    QVERIFY(!installed.isNull());
    const QImage shown = icon.pixmap(QSize(size, size)).toImage();
    QCOMPARE(shown.size(), QSize(size, size));
    // A pixmap holds premultiplied alpha; compare in that form.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             installed.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }

  void theWindowShowsIt() {
    TForm1 form;
    QVERIFY(!form.windowIcon().isNull());
    QCOMPARE(form.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  }

  void theDesktopEntryIsNamed() {
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("eep25"));
    QVERIFY(QFile::exists(QStringLiteral(EEP25_ICON_DIR "/../%1.desktop").arg(QGuiApplication::desktopFileName())));
  }
};

EEP25_QTEST_MAIN(WindowIconTest)
#include "window_icon_test.moc"
