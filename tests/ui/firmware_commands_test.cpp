// The window's read and write commands through the real bridge firmware on
// an emulated ATmega328P (avrbench/), on both wirings and both line speeds,
// and what the window tells when the bridge runs at another speed than the
// port.
#include <QAction>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <memory>

#include "avrbench/firmware_bench.h"
#include "ui/window_port.h"
#include "image/image.h"
#include "modal_driver.h"
#include "test_main.h"
#include "ui/Unit1.h"
#include "window_probe.h"

namespace {

using window_probe::CurrentImage;
using window_probe::Image;
using window_probe::SetImage;

const QString kCommunicationFailed = QStringLiteral("SPIデバイスとの通信に失敗しました。");

Image Pattern() {
  Image image;
  for (int i = 0; i < ImageSize; ++i) image[i] = static_cast<std::uint8_t>(0xC3 ^ (5 * i + 1));
  return image;
}

Image ChipOf(avrbench::FirmwareBench& bench) {
  const auto& contents = bench.Chip().Contents();
  Image image;
  std::copy(contents.begin(), contents.end(), image.begin());
  return image;
}

void SetChip(avrbench::FirmwareBench& bench, const Image& image) {
  sim::Eeprom::Memory memory;
  std::copy(image.begin(), image.end(), memory.begin());
  bench.Chip().SetContents(memory);
}

}  // namespace

class FirmwareCommandsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<avrbench::FirmwareBench> bench_;

  void Boards() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<int>("clockHz");
    QTest::addColumn<bool>("pd2");
    QTest::addColumn<int>("lineBaud");
    QTest::newRow("direct, 16 MHz, 9600") << "eep25-bridge-direct-16mhz-9600" << 16000000 << false << 9600;
    QTest::newRow("direct, 8 MHz, 115200") << "eep25-bridge-direct-8mhz-115200" << 8000000 << false << 115200;
    QTest::newRow("PD2, 8 MHz, 9600") << "eep25-bridge-pd2-8mhz-9600" << 8000000 << true << 9600;
    QTest::newRow("PD2, 16 MHz, 115200") << "eep25-bridge-pd2-16mhz-115200" << 16000000 << true << 115200;
  }

  // The bench of the current row, the link on its time, and a started window
  // whose image is `image`.
  bool Start(const QString& name, int clockHz, bool pd2, int lineBaud, const Image& image) {
    const auto elf = avrbench::FirmwareImage(name.toStdString());
    if (elf.empty()) return false;
    bench_ = std::make_unique<avrbench::FirmwareBench>(
        avrbench::BenchConfig{elf, static_cast<std::uint32_t>(clockHz),
                              pd2 ? avrbench::Wiring::Pd2 : avrbench::Wiring::Direct,
                              static_cast<std::uint32_t>(lineBaud)});
    if (!bench_->Ok()) return false;
    SetLinkClock(*bench_);
    SetPortOpener([this](const std::string&, serial::OpenError* why) { return avrbench::OpenBenchPort(*bench_, why); });
    form_ = std::make_unique<TForm1>();
    if (!window_probe::ShowStarted(*form_)) return false;
    SetImage(image);
    ShowBuffer(form_.get());
    return true;
  }

 private slots:
  void cleanup() {
    qunsetenv("EEP25_COM3");
    form_.reset();
    ClosePort();
    SetPortOpener(nullptr);
    SetLinkClock(serial::SystemClock());
    bench_.reset();
  }

  void readFillsImageAndListing_data() { Boards(); }
  void readFillsImageAndListing() {
    QFETCH(QString, image);
    QFETCH(int, clockHz);
    QFETCH(bool, pd2);
    QFETCH(int, lineBaud);
    Image erased;
    erased.fill(ErasedByte);
    QVERIFY(Start(image, clockHz, pd2, lineBaud, erased));
    SetChip(*bench_, Pattern());
    ModalDriver driver;  // nothing may be shown
    form_->mnRead->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(CurrentImage(), Pattern());
    const Listing listing = FormatListing(Pattern());
    QStringList lines;
    for (const std::string& line : listing) lines << QString::fromStdString(line);
    QCOMPARE(form_->Memo1->toPlainText(), lines.join(QLatin1Char('\n')));
    QVERIFY(PortHandle == nullptr);
  }

  void writeSendsTheImageWithProgress_data() { Boards(); }
  void writeSendsTheImageWithProgress() {
    QFETCH(QString, image);
    QFETCH(int, clockHz);
    QFETCH(bool, pd2);
    QFETCH(int, lineBaud);
    QVERIFY(Start(image, clockHz, pd2, lineBaud, Pattern()));
    QList<int> positions;
    connect(form_->ProgressBar1, &QProgressBar::valueChanged, form_.get(), [&positions](int v) { positions << v; });
    ModalDriver driver;
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(ChipOf(*bench_), Pattern());
    QCOMPARE(positions.size(), 64 + 1);
    QCOMPARE(positions.at(63), 256);
    QCOMPARE(form_->ProgressBar1->value(), 0);
    QCOMPARE(bench_->Overruns(), 0);
    QVERIFY(PortHandle == nullptr);
  }

  void bridgeAtAnotherSpeedIsNamed() {
    // Firmware for 9600 on a port left at 115200, COM3 mapped to the adapter
    // the hint is to name.
    qputenv("EEP25_COM3", "/dev/ttyUSB0");
    QVERIFY(Start(QStringLiteral("eep25-bridge-direct-16mhz-9600"), 16000000, false, 115200, Pattern()));
    ModalDriver driver;
    driver.AnswerMessageBox(ModalDriver::CloseBy::Click);
    form_->mnRead->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kCommunicationFailed);
    QVERIFY2(driver.boxes().first().informativeText.contains(
                 QStringLiteral("stty -F /dev/ttyUSB0 9600、または EEP25_COM3=/dev/ttyUSB0?baud=9600")),
             qPrintable(driver.boxes().first().informativeText));
    QCOMPARE(CurrentImage(), Pattern());
  }
};

EEP25_QTEST_MAIN(FirmwareCommandsTest)
#include "firmware_commands_test.moc"
