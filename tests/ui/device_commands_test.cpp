// The read, write and compare commands of the window against the simulated
// bridge and chip, with the link and the chip on one fake clock: what each
// does to the image, the listing, the progress bar and the port; what runs
// inside a write; how failures end; and the causes told under the messages.
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

#include "device/eeprom.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/advice.h"
#include "modal_driver.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "sim/bridge.h"
#include "test_main.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/images.h"
#include "ui/Unit1.h"
#include "ui/window_port.h"
#include "window_probe.h"

namespace {

using window_probe::CurrentImage;
using window_probe::Image;
using window_probe::SetImage;

const QString kPortOpenFailed = QStringLiteral("ポートのオープンに失敗しました。");
const QString kCommunicationFailed = QStringLiteral("SPIデバイスとの通信に失敗しました。");
const QString kWriteNotCompleted = QStringLiteral("SPIデバイスの書き込みが完了しませんでした。");
const QString kMatched = QStringLiteral("データは一致しました。");
const QString kMismatched = QStringLiteral("データは一致しませんでした。");
const QString kBufferLocked = QStringLiteral("書き込み中はバッファを変更できません。");
const QString kFileReadFailed = QStringLiteral("ファイルの読み込みに失敗しました。");
const QString kFileWriteFailed = QStringLiteral("ファイルの書き込みに失敗しました。");
// What an unmapped COM10 opens: the system's own port on Windows, the serial
// device of that number elsewhere.
#ifdef Q_OS_WIN
const QString kUnmappedCom10 = QStringLiteral("\\\\.\\COM10");
#else
const QString kUnmappedCom10 = QStringLiteral("/dev/ttyS9");
#endif

enum class Command { Read, Write, Compare };

// An image unlike the erased chip and unlike Ramp().
Image Pattern() {
  Image image;
  for (int i = 0; i < ImageSize; ++i) image[i] = static_cast<std::uint8_t>(0x5A ^ (3 * i));
  return image;
}

Image Ramp() { return support::Ramp<Image>(); }

Image ChipOf(sim::Bridge& bridge) {
  const auto& contents = bridge.Chip().Contents();
  Image image;
  std::copy(contents.begin(), contents.end(), image.begin());
  return image;
}

void SetChip(sim::Bridge& bridge, const Image& image) {
  sim::Eeprom::Memory memory;
  std::copy(image.begin(), image.end(), memory.begin());
  bridge.Chip().SetContents(memory);
}

// The listing of `image` as the memo must show it, built here by hand.
QString ListingOf(const Image& image) {
  QStringList lines;
  for (int row = 0; row < 16; ++row) {
    QString line = QString::asprintf("%04X: ", row * 16);
    for (int column = 0; column < 16; ++column) line += QString::asprintf("%02X ", image[row * 16 + column]);
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

// The addresses of the instructions with opcode `code` that reached the chip.
QList<int> Addresses(const sim::Bridge& bridge, std::uint8_t code) {
  QList<int> addresses;
  for (const sim::Selection& s : bridge.Log())
    if (s.selected && s.in.size() >= 2 && s.in[0] == code) addresses << s.in[1];
  return addresses;
}

QList<int> Every(int from, int step, int to) {
  QList<int> values;
  for (int v = from; v <= to; v += step) values << v;
  return values;
}

// Every READ comes after every WRITE: the check of a write reads the chip
// only once the whole image is in it.
bool ReadsFollowWrites(const sim::Bridge& bridge) {
  bool readSeen = false;
  for (const sim::Selection& s : bridge.Log()) {
    if (!s.selected || s.in.empty()) continue;
    if (s.in[0] == kRead) readSeen = true;
    if (s.in[0] == kWrite && readSeen) return false;
  }
  return true;
}

// The number of bytes in which two images differ, and the first of them.
int Differing(const Image& a, const Image& b) {
  int n = 0;
  for (int i = 0; i < ImageSize; ++i) n += a[i] != b[i];
  return n;
}
int FirstDifference(const Image& a, const Image& b) {
  for (int i = 0; i < ImageSize; ++i)
    if (a[i] != b[i]) return i;
  return -1;
}

// A port that tells `onWrite` about every frame before passing it on.
class WatchingPort : public support::ForwardingPort {
 public:
  WatchingPort(std::unique_ptr<serial::Port> inner, std::function<void(const std::uint8_t*, std::size_t)> onWrite)
      : ForwardingPort(std::move(inner)), onWrite_(std::move(onWrite)) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    onWrite_(data, n);
    return ForwardingPort::Write(data, n);
  }

 private:
  std::function<void(const std::uint8_t*, std::size_t)> onWrite_;
};

bool WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A port to a simulated bridge that puts `faults` on the bridge once `blocks`
// READ or WRITE instructions have been answered and deselected, so that a
// command fails half-way, between two transactions. Remembers the clock's
// time at that moment.
class FailingLaterPort : public support::ForwardingPort {
 public:
  FailingLaterPort(std::unique_ptr<serial::Port> inner, sim::Bridge& bridge, sim::Faults faults, int blocks,
                   serial::Clock::Duration* faultSince)
      : ForwardingPort(std::move(inner)), bridge_(bridge), faults_(faults), left_(blocks), faultSince_(faultSince) {
    if (left_ == 0) Strike();
  }
  bool SetDtr(bool on) override {
    const bool result = ForwardingPort::SetDtr(on);
    if (!on && answered_) {
      answered_ = false;
      Strike();
    }
    return result;
  }
  bool Write(const std::uint8_t* data, std::size_t n) override {
    block_ = n >= 2 && (data[0] == kRead || data[0] == kWrite);
    return ForwardingPort::Write(data, n);
  }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const serial::ReadResult result = ForwardingPort::Read(data, n, bound);
    if (block_ && left_ > 0 && --left_ == 0) answered_ = true;
    return result;
  }

 private:
  void Strike() {
    bridge_.SetFaults(faults_);
    *faultSince_ = bridge_.Clock().Now();
  }

  sim::Bridge& bridge_;
  sim::Faults faults_;
  bool block_ = false;
  bool answered_ = false;  // the last of the good blocks, until its deselect
  int left_;
  serial::Clock::Duration* faultSince_;
};

}  // namespace

Q_DECLARE_METATYPE(Command)
Q_DECLARE_METATYPE(sim::Faults)

class DeviceCommandsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QTemporaryDir> dir_;
  serial::FakeClock clock_;
  QString listingBefore_;
  QList<int> positions_;  // every value ProgressBar1 took

  sim::Bridge& Chip() { return sim::InMemoryBridge(); }

  QAction* Item(Command command) const {
    switch (command) {
      case Command::Read:
        return form_->mnRead;
      case Command::Write:
        return form_->mnWrite;
      case Command::Compare:
        break;
    }
    return form_->mnCompare;
  }

  // Maps EEP25_COMn to `value` for this test only.
  void Map(int n, const QString& value) { qputenv(qPrintable(QStringLiteral("EEP25_COM%1").arg(n)), value.toUtf8()); }

  // A file-backed simulated chip holding `image`, on the test's clock.
  QString FileChip(const QString& name, const Image& image) {
    const QString path = dir_->filePath(name);
    if (!WriteFile(path, QByteArray(reinterpret_cast<const char*>(image.data()), ImageSize))) return {};
    sim::Bridge* bridge = sim::BridgeNamed(("sim:" + path).toStdString());
    if (bridge == nullptr) return {};
    bridge->SetClock(clock_);
    return "sim:" + path;
  }

  void CheckImageAndListingAre(const Image& image) {
    QCOMPARE(CurrentImage(), image);
    QCOMPARE(form_->Memo1->toPlainText(), listingBefore_);
  }

  void CheckPortClosed() {
    QVERIFY(PortHandle == nullptr);
    QVERIFY(!Chip().IsOpen());
  }

  // Runs `action` from the event loop once the progress bar reaches `at`, that
  // is inside the write's event processing after block at / 4.
  void DuringWriteAt(int at, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    connect(form_->ProgressBar1, &QProgressBar::valueChanged, form_.get(), [this, at, action, fired](int value) {
      if (value != at || *fired) return;
      *fired = true;
      QTimer::singleShot(0, form_.get(), action);
    });
  }

 private slots:
  void initTestCase() {
    for (int n = 1; n <= 10; ++n) qunsetenv(qPrintable(QStringLiteral("EEP25_COM%1").arg(n)));
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    sim::ResetSimulators();
    clock_ = serial::FakeClock{};
    Chip().SetClock(clock_);
    SetLinkClock(clock_);
    Map(3, QStringLiteral("sim"));

    form_ = std::make_unique<TForm1>();
    QVERIFY(window_probe::ShowStarted(*form_));
    QCOMPARE(form_->cbPort->currentIndex(), 2);
    SetImage(Pattern());
    ShowBuffer(form_.get());
    listingBefore_ = form_->Memo1->toPlainText();
    positions_.clear();
    connect(form_->ProgressBar1, &QProgressBar::valueChanged, form_.get(), [this](int v) { positions_ << v; });
  }

  void cleanup() {
    form_.reset();
    ClosePort();
    SetPortOpener(nullptr);
    sim::ResetSimulators();
    SetLinkClock(serial::SystemClock());
    for (int n = 1; n <= 10; ++n) qunsetenv(qPrintable(QStringLiteral("EEP25_COM%1").arg(n)));
    dir_.reset();
  }

  // --- the three commands on a working chip ---------------------------------

  void readReplacesImageAndListing() {
    SetChip(Chip(), Ramp());
    ModalDriver driver;  // nothing may be shown
    form_->mnRead->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(CurrentImage(), Ramp());
    QCOMPARE(form_->Memo1->toPlainText(), ListingOf(Ramp()));
    QCOMPARE(Addresses(Chip(), kRead), Every(0x00, 0x10, 0xF0));
    QVERIFY(Addresses(Chip(), kWrite).isEmpty());
    CheckPortClosed();
    QVERIFY(positions_.isEmpty());
  }

  void writeSendsTheImage() {
    SetChip(Chip(), Ramp());
    ModalDriver driver;
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(positions_, Every(4, 4, 256) << 0);
    QCOMPARE(form_->ProgressBar1->maximum(), 256);
    QCOMPARE(form_->ProgressBar1->value(), 0);
    QCOMPARE(ChipOf(Chip()), Pattern());
    QCOMPARE(Addresses(Chip(), kWrite), Every(0x00, 0x04, 0xFC));
    for (const sim::Selection& s : Chip().Log())
      if (s.selected && !s.in.empty() && s.in[0] == kWrite) QCOMPARE(int(s.in.size()), 2 + 4);
    // Then read back once, in the read's 16 blocks, and found equal: no box.
    QCOMPARE(Addresses(Chip(), kRead), Every(0x00, 0x10, 0xF0));
    QVERIFY(ReadsFollowWrites(Chip()));
    CheckImageAndListingAre(Pattern());
    CheckPortClosed();
  }

  // The check after a write, on chips that take every block without a word
  // and still do not hold the image, and on one that stops answering.
  void writeIsCheckedAfterwards_data() {
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("text");  // empty: no box
    QTest::addColumn<QStringList>("detail");  // lines the informative text must hold
    QTest::addColumn<int>("reads");
    const QString causes = "WP ピンが Low";
    const QString bits = "ブロック保護ビット BP1・BP0";
    const QString noChip = "チップがソケットに正しく装着されていない";
    QTest::newRow("sound chip") << "sound" << QString() << QStringList() << 16;
    QTest::newRow("whole array protected, BP1:BP0 = 11")
        << "bp11" << kMismatched << QStringList{"%count", "%first", causes, bits, noChip} << 16;
    QTest::newRow("upper quarter protected, BP1:BP0 = 01")
        << "bp01" << kMismatched << QStringList{"%count", "%first", causes, bits} << 16;
    QTest::newRow("no chip, MISO pulled low")
        << "no chip" << kMismatched << QStringList{"%count", "%first", noChip} << 16;
    QTest::newRow("no reply after 3 blocks of the check")
        << "silent" << kCommunicationFailed << QStringList{"応答がありません（18 バイトを送りましたが"} << 3;
  }
  void writeIsCheckedAfterwards() {
    QFETCH(QString, chip);
    QFETCH(QString, text);
    QFETCH(QStringList, detail);
    QFETCH(int, reads);
    SetChip(Chip(), Ramp());
    Image expectedChip = Pattern();
    if (chip == "bp11") {
      Chip().Chip().SetStatus(kStatusBlockProtect);
      expectedChip = Ramp();
    } else if (chip == "bp01") {
      Chip().Chip().SetStatus(0x04);
      const Image ramp = Ramp();
      std::copy(ramp.begin() + 0xC0, ramp.end(), expectedChip.begin() + 0xC0);
    } else if (chip == "no chip") {
      Chip().SetFaults({.noChip = 0x00});
      expectedChip = Ramp();  // nothing reached the array
    }
    // What the check reads: the array, or the low line where no chip is.
    Image readBack = expectedChip;
    if (chip == "no chip") readBack.fill(0x00);

    QList<int> barAtReads;
    serial::Clock::Duration faultSince{-1};
    SetPortOpener([&](const std::string&, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
      std::unique_ptr<serial::Port> port = sim::OpenBridgePort(Chip(), why);
      if (port == nullptr) return nullptr;
      if (chip == "silent")
        port = std::make_unique<FailingLaterPort>(std::move(port), Chip(), sim::Faults{.noReply = true}, 64 + 3,
                                                  &faultSince);
      return std::make_unique<WatchingPort>(std::move(port), [&](const std::uint8_t* data, std::size_t n) {
        if (n >= 2 && data[0] == kRead) barAtReads << form_->ProgressBar1->value();
      });
    });

    bool closedWhenShown = false;
    int positionWhenShown = -1;
    ModalDriver driver;
    if (!text.isEmpty())
      driver.AnswerMessageBox(ModalDriver::CloseBy::Click, [&] {
        closedWhenShown = PortHandle == nullptr && !Chip().IsOpen();
        positionWhenShown = form_->ProgressBar1->value();
      });
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    if (text.isEmpty()) {
      QVERIFY(driver.boxes().isEmpty());
    } else {
      QCOMPARE(driver.boxes().size(), 1);
      const ModalDriver::Box& box = driver.boxes().first();
      QCOMPARE(box.text, text);
      const int first = FirstDifference(readBack, Pattern());
      for (QString line : detail) {
        if (line == "%count")
          line = QStringLiteral("256 バイト中 %1 バイト").arg(Differing(readBack, Pattern()));
        if (line == "%first")
          line = QString::asprintf("最初に異なるアドレス: 0x%02X（チップ 0x%02X、バッファ 0x%02X）", first,
                                   readBack[first], Pattern()[first]);
        QVERIFY2(box.informativeText.contains(line), qPrintable(box.informativeText + " lacks " + line));
      }
      QCOMPARE(box.informativeFormat, Qt::PlainText);
      QVERIFY(closedWhenShown);
      QCOMPARE(positionWhenShown, 0);
    }
    // All 64 blocks went out, then the check read the chip with the bar
    // standing at its end, and the bar went back to 0 after it.
    QCOMPARE(Addresses(Chip(), kWrite), Every(0x00, 0x04, 0xFC));
    QCOMPARE(Addresses(Chip(), kRead), Every(0x00, 0x10, 0x10 * (reads - 1)));
    QVERIFY(ReadsFollowWrites(Chip()));
    QCOMPARE(barAtReads, QList<int>(reads + (chip == "silent" ? 1 : 0), 256));
    QCOMPARE(positions_, Every(4, 4, 256) << 0);
    QCOMPARE(ChipOf(Chip()), expectedChip);
    CheckImageAndListingAre(Pattern());
    CheckPortClosed();
  }

  void compare_data() {
    QTest::addColumn<QList<int>>("changed");  // the chip's bytes that differ from the image, first first
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("reads");
    QTest::newRow("equal chip") << QList<int>{} << kMatched << 16;
    QTest::newRow("first block differs") << QList<int>{0x00} << kMismatched << 1;
    QTest::newRow("a middle block differs") << QList<int>{0x57} << kMismatched << 6;
    QTest::newRow("only 0xFF differs") << QList<int>{0xFF} << kMismatched << 16;
    QTest::newRow("several bytes in several blocks differ")
        << QList<int>{0x33, 0x34, 0x3F, 0x80, 0xFF} << kMismatched << 4;
  }
  void compare() {
    QFETCH(QList<int>, changed);
    QFETCH(QString, text);
    QFETCH(int, reads);
    Image chip = Pattern();
    for (const int a : changed) chip[a] ^= 0x81;
    SetChip(Chip(), chip);
    bool closedWhenShown = false;
    ModalDriver driver;
    driver.AnswerMessageBox(ModalDriver::CloseBy::Click,
                            [this, &closedWhenShown] { closedWhenShown = PortHandle == nullptr && !Chip().IsOpen(); });
    form_->mnCompare->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, text);
    if (changed.isEmpty()) {
      QVERIFY(driver.boxes().first().informativeText.isEmpty());
    } else {
      // Where the first difference lies, with the chip's byte and the image's.
      const int first = changed.first();
      QCOMPARE(driver.boxes().first().informativeText,
               QString::asprintf("最初に異なるアドレス: 0x%02X（チップ 0x%02X、バッファ 0x%02X）", first, chip[first],
                                 Pattern()[first]));
      QCOMPARE(driver.boxes().first().informativeFormat, Qt::PlainText);
    }
    QVERIFY(closedWhenShown);
    QCOMPARE(Addresses(Chip(), kRead), Every(0x00, 0x10, 0x10 * (reads - 1)));
    CheckImageAndListingAre(Pattern());
    QCOMPARE(ChipOf(Chip()), chip);
    QVERIFY(positions_.isEmpty());
  }

  // --- a port that cannot be opened -----------------------------------------

  void portCannotBeOpened_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QStringList>("detail");  // lines the informative text must hold
    const struct {
      const char* name;
      Command command;
    } commands[] = {{"read", Command::Read}, {"write", Command::Write}, {"compare", Command::Compare}};
    for (const auto& c : commands) {
      QTest::addRow("%s, unmapped COM10", c.name)
          << c.command << "unmapped"
          << QStringList{"デバイス: " + kUnmappedCom10, "デバイスが見つかりません",
                         QString::fromStdString(messages::MissingComPortAdvice(10, "EEP25_COM10"))};
      QTest::addRow("%s, mapped to a missing device", c.name)
          << c.command << "missing" << QStringList{"デバイス: %1", "デバイスが見つかりません", "EEP25_COM7"};
      QTest::addRow("%s, simulator held by another open", c.name)
          << c.command << "held" << QStringList{"デバイス: sim", "シミュレーターはすでに開かれています"};
      QTest::addRow("%s, a port already open here", c.name)
          << c.command << "open here" << QStringList{"ポートはすでにこのプログラムが開いています"};
    }
  }
  void portCannotBeOpened() {
    QFETCH(Command, command);
    QFETCH(QString, cause);
    QFETCH(QStringList, detail);
    std::unique_ptr<serial::Port> holder;
    const QString missing = dir_->filePath(QStringLiteral("ttyUSB7"));
    if (cause == "unmapped") {
      if (QFileInfo::exists(QStringLiteral("/dev/ttyS9"))) QSKIP("this machine has a /dev/ttyS9");
      form_->cbPort->setCurrentIndex(9);
    } else if (cause == "missing") {
      Map(7, missing);
      form_->cbPort->setCurrentIndex(6);
    } else if (cause == "held") {
      holder = sim::OpenBridgePort(Chip());
      QVERIFY(holder != nullptr);
    } else {
      // Another port of this program is open, as during a write.
      Map(5, FileChip(QStringLiteral("other.bin"), Ramp()));
      QVERIFY(OpenPort(4));
    }
    SpiBus* const openBefore = PortHandle.get();
    SetChip(Chip(), Ramp());
    form_->ProgressBar1->setValue(30);  // not at rest, to see that nothing touches it
    positions_.clear();

    ModalDriver driver;
    driver.AnswerMessageBox();
    Item(command)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kPortOpenFailed);
    for (const QString& line : detail) {
      const QString expected = line.contains("%1") ? line.arg(missing) : line;
      QVERIFY2(driver.boxes().first().informativeText.contains(expected),
               qPrintable(driver.boxes().first().informativeText + " lacks " + expected));
    }
    CheckImageAndListingAre(Pattern());
    QCOMPARE(form_->ProgressBar1->value(), 30);
    QCOMPARE(form_->ProgressBar1->maximum(), 100);
    QVERIFY(positions_.isEmpty());
    QVERIFY(Chip().Log().empty());  // no instruction was sent
    QCOMPARE(ChipOf(Chip()), Ramp());
    // ClosePort was not called: a port that was open stays open.
    QCOMPARE(PortHandle.get(), openBefore);
    if (holder != nullptr) QVERIFY(Chip().IsOpen());
  }

  // --- inside a write ---------------------------------------------------------

  void commandDuringWrite_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::newRow("compare") << "mnCompare" << kPortOpenFailed << "ポートはすでにこのプログラムが開いています";
    QTest::newRow("read") << "mnRead" << kPortOpenFailed << "ポートはすでにこのプログラムが開いています";
    QTest::newRow("write") << "mnWrite" << kPortOpenFailed << "ポートはすでにこのプログラムが開いています";
    QTest::newRow("open HEX file") << "mnOpen" << kBufferLocked << "";
    QTest::newRow("clear buffer") << "mnBufClear" << kBufferLocked << "";
  }
  void commandDuringWrite() {
    QFETCH(QString, item);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    auto* action = form_->findChild<QAction*>(item);
    QVERIFY(action != nullptr);
    SetChip(Chip(), Ramp());
    int writesWhenShown = -1;
    int readsWhenShown = -1;
    int positionWhenShown = -1;
    ModalDriver driver;
    driver.AnswerMessageBox(ModalDriver::CloseBy::Click, [&] {
      writesWhenShown = int(Addresses(Chip(), kWrite).size());
      readsWhenShown = int(Addresses(Chip(), kRead).size());
      positionWhenShown = form_->ProgressBar1->value();
    });
    DuringWriteAt(128, [action] { action->trigger(); });
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, text);
    QCOMPARE(driver.boxes().first().informativeText.contains(detail), true);
    // The write waited while the box was shown.
    QCOMPARE(positionWhenShown, 128);
    QCOMPARE(writesWhenShown, 32);
    QCOMPARE(readsWhenShown, 0);
    // Then it went on to its end.
    QCOMPARE(positions_, Every(4, 4, 256) << 0);
    QCOMPARE(ChipOf(Chip()), Pattern());
    QCOMPARE(Addresses(Chip(), kWrite), Every(0x00, 0x04, 0xFC));
    QCOMPARE(Addresses(Chip(), kRead), Every(0x00, 0x10, 0xF0));  // the write's own check
    CheckImageAndListingAre(Pattern());
    CheckPortClosed();
  }

  void saveDuringWriteSavesTheImage() {
    const QString path = dir_->filePath(QStringLiteral("during.HEX"));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    DuringWriteAt(64, [this] { form_->mnSave->trigger(); });
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    Image saved;
    saved.fill(ErasedByte);
    QCOMPARE(LoadHexFile(QFileInfo(path).filesystemFilePath(), saved.data(), ImageSize), 1);
    QCOMPARE(saved, Pattern());
    QCOMPARE(ChipOf(Chip()), Pattern());
    QCOMPARE(positions_, Every(4, 4, 256) << 0);
    CheckPortClosed();
  }

  // A folder that the open dialog showed keeps changing while a write runs.
  // A dialog that went on watching it read the whole folder again at every
  // change, inside the write's event processing, and the write froze. The
  // closed dialog's model must read nothing; a folder listed after the write
  // is the mark that every reading asked for before it has been done.
  void closedDialogReadsNoFolderDuringWrite() {
    QDir top(dir_->path());
    QVERIFY(top.mkdir(QStringLiteral("busy")) && top.mkdir(QStringLiteral("mark")));
    const QString busy = top.filePath(QStringLiteral("busy"));
    const QString mark = top.filePath(QStringLiteral("mark"));
    constexpr int kFiles = 30;
    for (int i = 0; i < kFiles; ++i) QVERIFY(WriteFile(QStringLiteral("%1/f%2.HEX").arg(busy).arg(i), "x"));
    QPointer<QFileSystemModel> model;
    ModalDriver driver;
    driver.Answer([&](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      dialog->setDirectory(busy);
      model = dialog->findChild<QFileSystemModel*>();
      if (model == nullptr) return QStringLiteral("no file system model");
      // The model reads the folder on a thread of its own.
      if (!QTest::qWaitFor([&] { return model->rowCount(model->index(busy)) == kFiles; }))
        return QStringLiteral("the folder was not listed");
      dialog->reject();
      return {};
    });
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(model != nullptr);

    QStringList read;  // the folders the model read from here on
    connect(model, &QFileSystemModel::directoryLoaded, this, [&read](const QString& path) { read << path; });
    int changes = 0;
    connect(form_->ProgressBar1, &QProgressBar::valueChanged, this, [&](int value) {
      if (value > 0 && WriteFile(QStringLiteral("%1/new%2.HEX").arg(busy).arg(value), "y")) ++changes;
    });
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(changes, 64);
    QCOMPARE(ChipOf(Chip()), Pattern());

    model->fetchMore(model->index(mark));
    QVERIFY(QTest::qWaitFor([&] { return read.contains(mark); }));
    read.removeAll(mark);
    QCOMPARE(read, QStringList());
  }

  void portChosenDuringWriteServesLaterCommands() {
    Map(5, FileChip(QStringLiteral("chip5.bin"), Ramp()));
    sim::Bridge* com5 = sim::BridgeNamed(qEnvironmentVariable("EEP25_COM5").toStdString());
    QVERIFY(com5 != nullptr);
    ModalDriver driver;
    DuringWriteAt(100, [this] { form_->cbPort->setCurrentIndex(4); });
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(form_->cbPort->currentIndex(), 4);
    QCOMPARE(ChipOf(Chip()), Pattern());  // the whole write went to COM3
    QVERIFY(com5->Log().empty());
    QCOMPARE(positions_, Every(4, 4, 256) << 0);

    form_->mnRead->trigger();  // the next command uses COM5
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(CurrentImage(), Ramp());
    QCOMPARE(Addresses(*com5, kRead).size(), 16);
  }

  void closingDuringWriteWaitsForTheWrite_data() {
    QTest::addColumn<bool>("byMenu");
    QTest::newRow("exit item") << true;
    QTest::newRow("close box or Alt+F4") << false;  // the window system's close request
  }
  void closingDuringWriteWaitsForTheWrite() {
    QFETCH(bool, byMenu);
    ModalDriver driver;  // nothing may be shown
    bool visibleAfterRequest = false;
    int writesAtRequest = -1;
    int writesAtHide = -1;
    bool closedAtHide = false;
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);

    struct HideWatch : QObject {
      std::function<void()> onHide;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Hide) onHide();
        return false;
      }
    } watch;
    watch.onHide = [&] {
      writesAtHide = int(Addresses(Chip(), kWrite).size());
      closedAtHide = PortHandle == nullptr && !Chip().IsOpen();
    };
    form_->installEventFilter(&watch);

    DuringWriteAt(64, [&, byMenu] {
      if (byMenu) {
        form_->mnExit->trigger();
      } else {
        QCloseEvent request;
        QCoreApplication::sendEvent(form_->windowHandle(), &request);
      }
      visibleAfterRequest = form_->isVisible();
      writesAtRequest = int(Addresses(Chip(), kWrite).size());
    });
    QTimer::singleShot(0, form_.get(), [this] { form_->mnWrite->trigger(); });
    bool timedOut = false;
    QTimer::singleShot(10000, qApp, [&timedOut] {
      timedOut = true;
      QCoreApplication::exit(1);
    });
    const int rc = QApplication::exec();
    form_->removeEventFilter(&watch);
    QVERIFY(!timedOut);
    QCOMPARE(rc, 0);
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(writesAtRequest, 16);
    QVERIFY(visibleAfterRequest);
    QCOMPARE(writesAtHide, 64);
    QVERIFY(closedAtHide);
    QVERIFY(!form_->isVisible());
    QCOMPARE(lastClosed.count(), 1);
    QCOMPARE(ChipOf(Chip()), Pattern());
    QCOMPARE(positions_, Every(4, 4, 256) << 0);
  }

  void closingAfterWriteClosesAtOnce() {
    // The request of an earlier write is not carried into later ones.
    ModalDriver driver;
    form_->mnWrite->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    form_->close();
    QVERIFY(!form_->isVisible());
  }

  // --- failures of the bridge and the chip ------------------------------------

  void faults_data() {
    QTest::addColumn<Command>("command");
    QTest::addColumn<sim::Faults>("faults");
    QTest::addColumn<int>("blocksFirst");   // READ or WRITE instructions answered before the fault
    QTest::addColumn<int>("instructions");  // READ or WRITE instructions that reached the bridge
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("boundMs");  // the fault is reported within this much time

    const sim::Faults noReply{.noReply = true};
    const sim::Faults lastThreeLost{.lostReplyBytes = 3};
    const sim::Faults lastOneLost{.lostReplyBytes = 1};
    const sim::Faults stuckBusy{.stuckBusy = true};
    const sim::Faults noChip{.noChip = 0xFF};
    const int replyBound = int(kReplyBound.count());
    const int busyBound = int((kBusyBound + kPollInterval).count());

    const QString noAnswer = "応答がありません（18 バイトを送りましたが";
    const QString cut = "18 バイト中 15 バイトしか返ってきませんでした";
    const QString neverDone = "200 ms 以内に終わりませんでした";
    // A bridge that answers nothing never passes a frame on to the chip.
    QTest::newRow("read, no reply") << Command::Read << noReply << 0 << 0 << kCommunicationFailed << noAnswer
                                    << replyBound;
    QTest::newRow("read, short reply") << Command::Read << lastThreeLost << 0 << 1 << kCommunicationFailed << cut
                                       << replyBound;
    QTest::newRow("read, no reply after 5 blocks")
        << Command::Read << noReply << 5 << 5 << kCommunicationFailed << noAnswer << replyBound;
    QTest::newRow("compare, no reply") << Command::Compare << noReply << 0 << 0 << kCommunicationFailed << noAnswer
                                       << replyBound;
    QTest::newRow("compare, short reply after 5 blocks")
        << Command::Compare << lastThreeLost << 5 << 6 << kCommunicationFailed << cut << replyBound;
    QTest::newRow("write, no reply") << Command::Write << noReply << 0 << 0 << kCommunicationFailed
                                     << "応答がありません（1 バイトを送りましたが" << replyBound;
    QTest::newRow("write, short status reply after 10 blocks")
        << Command::Write << lastOneLost << 10 << 10 << kCommunicationFailed << "2 バイト中 1 バイト" << replyBound;
    QTest::newRow("write, busy bit stuck") << Command::Write << stuckBusy << 0 << 1 << kWriteNotCompleted
                                           << neverDone << busyBound;
    QTest::newRow("write, busy bit stuck after 10 blocks")
        << Command::Write << stuckBusy << 10 << 10 << kWriteNotCompleted << neverDone << busyBound;
    QTest::newRow("write, no chip fitted") << Command::Write << noChip << 0 << 1 << kWriteNotCompleted
                                           << "WIP ビット（ビット 0）が 0 になりませんでした" << busyBound;
  }
  void faults() {
    QFETCH(Command, command);
    QFETCH(sim::Faults, faults);
    QFETCH(int, blocksFirst);
    QFETCH(int, instructions);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    QFETCH(int, boundMs);
    // A chip that a complete read or compare would tell apart from the image.
    const Image chip = command == Command::Compare ? Pattern() : Ramp();
    SetChip(Chip(), chip);
    serial::Clock::Duration faultSince{-1};
    SetPortOpener([&](const std::string&, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
      auto port = sim::OpenBridgePort(Chip(), why);
      if (port == nullptr) return nullptr;
      return std::make_unique<FailingLaterPort>(std::move(port), Chip(), faults, blocksFirst, &faultSince);
    });

    bool closedWhenShown = false;
    int positionWhenShown = -1;
    ModalDriver driver;
    driver.AnswerMessageBox(ModalDriver::CloseBy::Click, [&] {
      closedWhenShown = PortHandle == nullptr;
      positionWhenShown = form_->ProgressBar1->value();
    });
    Item(command)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, text);
    QVERIFY2(driver.boxes().first().informativeText.contains(detail),
             qPrintable(driver.boxes().first().informativeText + " lacks " + detail));
    QVERIFY(faultSince.count() >= 0);
    QVERIFY2(clock_.Now() - faultSince <= std::chrono::milliseconds(boundMs),
             qPrintable(QString::number(double((clock_.Now() - faultSince).count()) / 1e6) + " ms"));
    QVERIFY(closedWhenShown);
    QCOMPARE(positionWhenShown, 0);
    CheckPortClosed();
    CheckImageAndListingAre(Pattern());
    if (command == Command::Write) {
      // Blocks before the failing one were written; the bar went back to 0.
      QList<int> expected = Every(4, 4, 4 * (blocksFirst - 1));
      if (!expected.isEmpty()) expected << 0;
      QCOMPARE(positions_, expected);
      QCOMPARE(int(Addresses(Chip(), kWrite).size()), instructions);
    } else {
      QVERIFY(positions_.isEmpty());
      QCOMPARE(int(Addresses(Chip(), kRead).size()), instructions);  // none after the failing block
    }
    // The window works again once the bridge does.
    Chip().SetFaults({});
    SetPortOpener(nullptr);
    form_->mnRead->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(int(driver.boxes().size()), 1);
    QCOMPARE(CurrentImage(), ChipOf(Chip()));
  }

  // --- the hint about the line speed names the port chosen -------------------

  void speedHintNamesTheChosenPort_data() {
    QTest::addColumn<Command>("command");
    QTest::newRow("read") << Command::Read;
    QTest::newRow("compare") << Command::Compare;
    QTest::newRow("write") << Command::Write;
  }
  void speedHintNamesTheChosenPort() {
    QFETCH(Command, command);
    // COM5 mapped to an adapter; the bridge behind it stops answering after
    // two blocks.
    Map(5, QStringLiteral("/dev/ttyUSB1?baud=115200"));
    form_->cbPort->setCurrentIndex(4);
    SetChip(Chip(), Pattern());  // a compare reads on until the fault
    serial::Clock::Duration faultSince{-1};
    SetPortOpener([&](const std::string&, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
      auto port = sim::OpenBridgePort(Chip(), why);
      if (port == nullptr) return nullptr;
      return std::make_unique<FailingLaterPort>(std::move(port), Chip(), sim::Faults{.noReply = true}, 2,
                                                &faultSince);
    });
    // A write keeps naming its own port when another is chosen meanwhile.
    bool chosenDuringWrite = false;
    if (command == Command::Write)
      DuringWriteAt(4, [this, &chosenDuringWrite] {
        form_->cbPort->setCurrentIndex(2);
        chosenDuringWrite = true;
      });
    ModalDriver driver;
    driver.AnswerMessageBox();
    Item(command)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    const QString detail = driver.boxes().first().informativeText;
    QVERIFY2(detail.contains("応答がありません"), qPrintable(detail));
    QVERIFY2(detail.contains("stty -F /dev/ttyUSB1 9600、または EEP25_COM5=/dev/ttyUSB1?baud=9600"), qPrintable(detail));
    QVERIFY2(!detail.contains("COM3") && !detail.contains("ttyUSB0"), qPrintable(detail));
    QCOMPARE(chosenDuringWrite, command == Command::Write);
  }

  // --- the causes told under the fixed texts ----------------------------------

  void causesOfOpenFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("detail");
    QTest::newRow("permission denied")
        << int(serial::OpenError::Kind::AccessDenied) << EACCES << "Permission denied"
        << QStringList{"デバイス: /dev/ttyUSB0", QString::fromStdString(messages::PortAccessAdvice()),
                       "Permission denied"};
    QTest::newRow("busy") << int(serial::OpenError::Kind::Busy) << EBUSY << "Device or resource busy"
                          << QStringList{"デバイス: /dev/ttyUSB0", "他のプログラムが使用中", "Device or resource busy"};
    QTest::newRow("no such device") << int(serial::OpenError::Kind::NotFound) << ENOENT
                                    << "No such file or directory"
                                    << QStringList{"デバイス: /dev/ttyUSB0", "アダプターが接続されているか", "EEP25_COM3"};
  }
  void causesOfOpenFailures() {
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QStringList, detail);
    // The system's answers that this machine cannot give on demand (root may
    // open anything), put in the layer's place.
    SetPortOpener([&](const std::string&, serial::OpenError* why) -> std::unique_ptr<serial::Port> {
      if (why != nullptr)
        *why = serial::OpenError{serial::OpenError::Kind(kind), "/dev/ttyUSB0", code, message.toStdString()};
      return nullptr;
    });
    ModalDriver driver;
    driver.AnswerMessageBox();
    form_->mnRead->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kPortOpenFailed);
    for (const QString& line : detail)
      QVERIFY2(driver.boxes().first().informativeText.contains(line),
               qPrintable(driver.boxes().first().informativeText + " lacks " + line));
    CheckImageAndListingAre(Pattern());
  }

  void causesOfFileFailures_data() {
    QTest::addColumn<QString>("name");  // in the test's folder
    QTest::addColumn<QByteArray>("content");  // empty: no such file
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("detail");
    QTest::newRow("bad checksum on line 2")
        << "checksum.HEX"
        << QByteArray(":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                      ":10001000000102030405060708090A0B0C0D0E0F67\r\n:00000001FF\r\n")
        << false << kFileReadFailed << QStringList{"ファイル: %1", "2 行目: チェックサムが合いません。"};
    QTest::newRow("damaged record on line 3")
        << "damaged.HEX"
        << QByteArray(":10000000000102030405060708090A0B0C0D0E0F78\r\n"
                      ":10001000000102030405060708090A0B0C0D0E0F68\r\n:1000200000010203\r\n:00000001FF\r\n")
        << false << kFileReadFailed << QStringList{"ファイル: %1", "3 行目: レコードが壊れています"};
    QTest::newRow("no such file") << "missing.HEX" << QByteArray() << false << kFileReadFailed
                                  << QStringList{"ファイル: %1", "ファイルを開けません"};
    QTest::newRow("markup in the file name")
        << "<b>x<i>.HEX" << QByteArray(":0100000000FE\r\n") << false << kFileReadFailed
        << QStringList{"ファイル: %1", "1 行目: チェックサムが合いません。"};
    QTest::newRow("save into a missing folder") << "no-folder/saved.HEX" << QByteArray() << true << kFileWriteFailed
                                                << QStringList{"ファイル: %1", "フォルダーがありません。", "元のまま残っています"};
  }
  void causesOfFileFailures() {
    QFETCH(QString, name);
#ifdef Q_OS_WIN
    if (name.contains('<') || name.contains('>')) QSKIP("Windows forbids < and > in file names");
#endif
    QFETCH(QByteArray, content);
    QFETCH(bool, save);
    QFETCH(QString, text);
    QFETCH(QStringList, detail);
    const QString path = dir_->filePath(name);
    if (!content.isEmpty()) QVERIFY(WriteFile(path, content));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    const ModalDriver::Box& box = driver.boxes().first();
    QCOMPARE(box.text, text);
    for (const QString& line : detail) {
      const QString expected = line.contains("%1") ? line.arg(QDir::toNativeSeparators(path)) : line;
      QVERIFY2(box.informativeText.contains(expected), qPrintable(box.informativeText + " lacks " + expected));
    }
    QCOMPARE(box.informativeFormat, Qt::PlainText);
    CheckImageAndListingAre(Pattern());
  }
};

EEP25_QTEST_MAIN(DeviceCommandsTest)
#include "device_commands_test.moc"
