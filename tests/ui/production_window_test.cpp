// The production window driven as an operator would, against simulated
// 25AA02E48 chips in sockets (sim:CHIP:PATH?socket=FLAG: the chip is in
// while the file FLAG exists) and a SQLite store in the test's folder:
// two panels at once, chips put in and taken out, a protected chip, a list
// that runs out, a stop in the middle of a write, closing while running.
// What the panels showed is checked against the store's log and the chips'
// files. The station's threads wait on the test's clock, which runs as
// fast as they sleep on it; the test waits by processing events until a
// condition holds, within a deadline, never for a fixed time.
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "job/job.h"
#include "messages/job_messages.h"
#include "messages/messages.h"
#include "messages/production_messages.h"
#include "messages/station_messages.h"
#include "modal_driver.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "store/log_format.h"
#include "store/store.h"
#include "test_main.h"
#include "tests/support/file_bytes.h"
#include "tests/support/forwarding_port.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "ui/Unit1.h"
#include "ui/production_run.h"
#include "ui/production_window.h"

namespace {

namespace fs = std::filesystem;
using State = ProductionPanel::State;

constexpr int kDeadline = 20000;  // ms, for every wait on the window

// A clock for several threads that moves as fast as they sleep on it:
// each SleepFor adds its time and lets the other threads run.
class RushClock final : public serial::Clock {
 public:
  Duration Now() override { return Duration(now_.load()); }
  void SleepFor(Duration d) override {
    now_ += d.count();
    std::this_thread::yield();
  }

 private:
  std::atomic<Duration::rep> now_{0};
};

// Each socket's chip and bus share a clock of their own: one port's
// sleeps must not run another's chip's write cycle past its poll.
RushClock& ClockOf(const std::string& chipFile) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<RushClock>> clocks;
  const std::lock_guard lock(mutex);
  std::unique_ptr<RushClock>& clock = clocks[chipFile];
  if (clock == nullptr) clock = std::make_unique<RushClock>();
  return *clock;
}

// Holds the station's thread in the Nth WRITE frame sent on its port until
// released: the test then knows a write is under way.
struct WriteGate {
  int holdAt = 2;  // the WRITE frame to hold, from 1
  std::mutex mutex;
  std::condition_variable changed;
  int writes = 0;
  bool reached = false;
  bool released = false;

  void Pass() {
    std::unique_lock lock(mutex);
    if (++writes != holdAt) return;
    reached = true;
    changed.notify_all();
    changed.wait(lock, [this] { return released; });
  }
  bool Reached() {
    std::lock_guard lock(mutex);
    return reached;
  }
  void Release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
};

class GatedPort final : public support::ForwardingPort {
 public:
  GatedPort(std::unique_ptr<serial::Port> inner, WriteGate& gate) : ForwardingPort(std::move(inner)), gate_(gate) {}
  bool Write(const std::uint8_t* data, std::size_t n) override {
    if (n > 2 && data[0] == 0x02) gate_.Pass();  // WRITE, address, data
    return ForwardingPort::Write(data, n);
  }

 private:
  WriteGate& gate_;
};

void WriteWhole(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

using support::FileBytes;

std::uint32_t SerialIn(const std::vector<std::uint8_t>& chip) {
  return static_cast<std::uint32_t>(chip[0x10]) | static_cast<std::uint32_t>(chip[0x11]) << 8 |
         static_cast<std::uint32_t>(chip[0x12]) << 16 | static_cast<std::uint32_t>(chip[0x13]) << 24;
}

QString Value(const store::LogRow& row, const std::string& name) {
  for (const store::FieldValue& v : row.values)
    if (v.name == name) return QString::fromStdString(v.text);
  return QStringLiteral("(none)");
}

// The job of a sensor board: a serial counter, a batch number from a list,
// a CRC over the rest and the chip's own EUI-48.
constexpr char kJob[] = R"([job]
name = "sensor-rev-b"
chip = "25AA02E48"
image = "config.bin"
SHA_LINE
[[field]]
name = "serial"
address = 0x0010
size = 4
format = "u32le"
counter = { start = 1000, step = 1, last = 999999 }

[[field]]
name = "batch"
address = 0x0020
size = 4
format = "ascii-dec"
list = { file = "batch.csv", column = "batch" }

[[field]]
name = "crc"
address = 0x00BE
size = 2
format = "crc16-ccitt"
range = [0x0000, 0x00BD]

[[field]]
name = "eui48"
address = 0x00FA
size = 6
from_chip = true
)";

}  // namespace

class ProductionWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<support::TempDir> dir_;
  std::vector<std::uint8_t> image_;
  WriteGate* gate_ = nullptr;  // when set, every port's WRITE frames pass it
  std::map<std::string, std::string> clockOfPort_;  // a socket's port name -> its chip file

  fs::path JobFile() const { return *dir_ / "board.toml"; }

  void WriteJob(const std::string& batchRows, const std::string& shaLine = {}) {
    std::string text = kJob;
    text.replace(text.find("SHA_LINE"), 8, shaLine);
    WriteWhole(JobFile(), text);
    WriteWhole(*dir_ / "batch.csv", "batch\n" + batchRows);
  }

  job::Job LoadedJob() {
    job::LoadResult loaded = job::LoadJob(JobFile());
    if (!loaded.job) qWarning("%s", messages::DescribeJobProblem(loaded.problem).c_str());
    return std::move(*loaded.job);
  }

  fs::path ChipFile(const std::string& name) const { return *dir_ / (name + ".bin"); }
  fs::path Flag(const std::string& name) const { return *dir_ / (name + ".in"); }
  void Insert(const std::string& name) { WriteWhole(Flag(name), "in"); }
  void TakeOut(const std::string& name) { fs::remove(Flag(name)); }

  // The port of a socket NAME, its chip on the socket's clock.
  std::string SocketName(const std::string& name) {
    const std::string chip = "sim:25AA02E48:" + ChipFile(name).string();
    sim::Bridge* bridge = sim::BridgeNamed(chip);
    if (bridge != nullptr) bridge->SetClock(ClockOf(ChipFile(name).string()));
    const std::string port = chip + "?socket=" + Flag(name).string();
    clockOfPort_[port] = ChipFile(name).string();
    return port;
  }
  cli::PortChoice Socket(const std::string& name) { return cli::PortChoice{0, SocketName(name)}; }

  BusOpener Opener() {
    return [this](const std::string& path, serial::OpenError* why) -> std::unique_ptr<SpiBus> {
      WriteGate* gate = gate_;
      PortOpener opener;
      if (gate != nullptr)
        opener = [gate](const std::string& p, serial::OpenError* e) -> std::unique_ptr<serial::Port> {
          std::unique_ptr<serial::Port> inner = ports::OpenSerialPort(p, e);
          if (inner == nullptr) return nullptr;
          return std::make_unique<GatedPort>(std::move(inner), *gate);
        };
      // COMn stands for the one socket its EEP25_COMn names.
      const std::string resolved = ports::ResolvePortName(path);
      const auto chip = clockOfPort_.find(resolved);
      RushClock& clock = ClockOf(chip != clockOfPort_.end() ? chip->second : resolved);
      return ports::OpenBus(path, clock, why, opener);
    };
  }

  std::unique_ptr<ProductionWindow> Window(std::vector<cli::PortChoice> ports) {
    auto window = std::make_unique<ProductionWindow>(LoadedJob(), std::move(ports), Opener());
    window->show();
    return window;
  }

  std::vector<store::LogRow> Log(const job::Job& job) {
    store::Error error;
    std::unique_ptr<store::Store> s = production::OpenStoreForReading(job, &error);
    std::vector<store::LogRow> rows;
    if (s == nullptr || !s->Log(&rows, &error)) qWarning("store: %s", error.detail.c_str());
    return rows;
  }

  static QString Cell(const QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    return item != nullptr ? item->text() : QString();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<support::TempDir>("eep25-production-");
    image_.resize(256);
    for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::ofstream(*dir_ / "config.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
    WriteJob("0101\n0102\n0103\n0104\n0105\n");
    gate_ = nullptr;
    clockOfPort_.clear();
  }

  void cleanup() {
    sim::ResetSimulators();
    dir_.reset();
  }

  void showsTheJobReadOnly() {
    std::unique_ptr<ProductionWindow> w = Window({Socket("a")});
    const job::Job& job = w->Job();
    QCOMPARE(w->jobNameLabel->text(), QStringLiteral("sensor-rev-b"));
    QCOMPARE(w->chipLabel->text(), QStringLiteral("25AA02E48"));
    QVERIFY(w->imageLabel->text().endsWith(QStringLiteral("config.bin")));
    QCOMPARE(w->imageShaLabel->text(), QString::fromStdString(job.imageSha256));
    QVERIFY(w->storeLabel->text().endsWith(QStringLiteral("board.db")));
    QCOMPARE(w->fieldsTable->rowCount(), 4);
    QCOMPARE(Cell(w->fieldsTable, 0, 0), QStringLiteral("serial"));
    QCOMPARE(Cell(w->fieldsTable, 0, 1), QStringLiteral("0x10〜0x13"));
    QCOMPARE(Cell(w->fieldsTable, 0, 2), QStringLiteral("u32le"));
    QVERIFY(Cell(w->fieldsTable, 1, 3).contains(QStringLiteral("batch.csv")));
    QVERIFY(Cell(w->fieldsTable, 3, 3).contains(QStringLiteral("チップから")));
    // Nothing of the job can be edited: no cell takes an edit, no label input.
    QCOMPARE(w->fieldsTable->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(w->findChildren<QLineEdit*>().size(), 0);
    QCOMPARE(w->Panels().size(), std::size_t{1});
    QCOMPARE(w->Panels()[0]->state(), State::Idle);
    QVERIFY(w->portButtons.empty());
  }

  void twoPanelsProgramEachInsertedChipOnceUntilItIsTakenOut() {
    std::unique_ptr<ProductionWindow> w = Window({Socket("a"), Socket("b")});
    ProductionPanel* a = w->Panels()[0];
    ProductionPanel* b = w->Panels()[1];
    w->startButton->click();
    QVERIFY(w->Running());
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Insert && b->state() == State::Insert, kDeadline);
    QCOMPARE(a->stateLabel->text(), QString::fromUtf8(messages::kStateInsert));

    Insert("a");
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Passed && a->removeLabel->isVisible(), kDeadline);
    QCOMPARE(a->stateLabel->text(), QString::fromUtf8(messages::kStatePassed));
    QVERIFY(a->valuesLabel->text().contains(QStringLiteral("serial=1000  batch=0101")));
    QCOMPARE(b->state(), State::Insert);

    Insert("b");
    QTRY_VERIFY_WITH_TIMEOUT(b->state() == State::Passed, kDeadline);
    QVERIFY(b->valuesLabel->text().contains(QStringLiteral("serial=1001  batch=0102")));
    // a's chip stayed in all along: it was not programmed again.
    QCOMPARE(a->countsLabel->text(), QStringLiteral("合格 1・不合格 0"));

    TakeOut("a");
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Insert, kDeadline);
    QVERIFY(!a->removeLabel->isVisible());
    Insert("a");
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Passed && a->valuesLabel->text().contains(QStringLiteral("serial=1002")),
                             kDeadline);
    QCOMPARE(a->countsLabel->text(), QStringLiteral("合格 2・不合格 0"));

    // The store, the chips and the list below the panels agree with the panels.
    const std::vector<store::LogRow> log = Log(w->Job());
    QCOMPARE(log.size(), std::size_t{3});
    for (const store::LogRow& row : log) QCOMPARE(QString::fromStdString(row.result), QStringLiteral("passed"));
    QCOMPARE(SerialIn(FileBytes(ChipFile("a"))), 1002u);
    QCOMPARE(SerialIn(FileBytes(ChipFile("b"))), 1001u);
    QCOMPARE(Value(log[2], "serial"), QStringLiteral("1002"));
    QVERIFY(a->valuesLabel->text().contains(QStringLiteral("eui48=") + Value(log[2], "eui48")));
    QVERIFY(b->valuesLabel->text().contains(QStringLiteral("crc=") + Value(log[1], "crc")));
    QCOMPARE(w->unitsTable->rowCount(), 3);
    QCOMPARE(Cell(w->unitsTable, 0, 3), QStringLiteral("1002"));  // newest first
    QCOMPARE(Cell(w->unitsTable, 2, 3), QStringLiteral("1000"));
    QCOMPARE(Cell(w->unitsTable, 0, 2), QStringLiteral("合格"));
    QCOMPARE(Cell(w->unitsTable, 1, 1), QString::fromStdString(SocketName("b")));
    QVERIFY(w->totalsLabel->text().contains(QStringLiteral("合格 3・不合格 0・放棄 0")));
    QVERIFY(w->totalsLabel->text().contains(QStringLiteral("batch の残り: 2")));

    w->stopButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
    QVERIFY(w->startButton->isEnabled());
    QVERIFY(!w->stopButton->isEnabled());
    QCOMPARE(Log(w->Job()).size(), std::size_t{3});  // a stop while waiting records nothing
  }

  void aProtectedChipFailsInTheOperatorsWordsWithTheCauseOneClickAway() {
    const std::string port = SocketName("a");
    sim::BridgeNamed("sim:25AA02E48:" + ChipFile("a").string())->Chip().SetStatus(0x0C);
    std::unique_ptr<ProductionWindow> w = Window({cli::PortChoice{0, port}});
    ProductionPanel* a = w->Panels()[0];
    Insert("a");
    w->startButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Failed && a->removeLabel->isVisible(), kDeadline);
    QCOMPARE(a->stateLabel->text(), QString::fromUtf8(messages::kStateFailed));
    QVERIFY2(a->causeLabel->text().contains(QStringLiteral("保護ビット")), qPrintable(a->causeLabel->text()));
    QVERIFY(!a->detailsText->isVisible());
    QVERIFY(a->detailsButton->isVisible());
    a->detailsButton->click();
    QVERIFY(a->detailsText->isVisible());
    QVERIFY2(a->detailsText->toPlainText().contains(QStringLiteral("0xC0")) ||
                 a->detailsText->toPlainText().contains(QStringLiteral("保護")),
             qPrintable(a->detailsText->toPlainText()));
    QCOMPARE(a->countsLabel->text(), QStringLiteral("合格 0・不合格 1"));

    // Nothing reached the chip; the unit is recorded with its cause, its serial burnt.
    const std::vector<std::uint8_t> chip = FileBytes(ChipFile("a"));
    QCOMPARE(chip.size(), std::size_t{256});
    for (int address = 0; address < 0xC0; ++address) QCOMPARE(int{chip[static_cast<std::size_t>(address)]}, 0xFF);
    const std::vector<store::LogRow> log = Log(w->Job());
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(log[0].result), QStringLiteral("failed"));
    QCOMPARE(QString::fromStdString(log[0].cause), QStringLiteral("protected"));
    QVERIFY(a->valuesLabel->text().contains(QStringLiteral("serial=") + Value(log[0], "serial")));
    QCOMPARE(Cell(w->unitsTable, 0, 2), QStringLiteral("不合格（protected）"));
    w->StopClick();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
  }

  void theListRunningOutEndsTheRunAndSaysSo() {
    WriteJob("0101\n0102\n");
    std::unique_ptr<ProductionWindow> w = Window({Socket("a")});
    ProductionPanel* a = w->Panels()[0];
    w->startButton->click();
    for (const char* serial : {"serial=1000", "serial=1001"}) {
      QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Insert, kDeadline);
      Insert("a");
      QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Passed && a->valuesLabel->text().contains(QLatin1String(serial)),
                               kDeadline);
      TakeOut("a");
    }
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Insert, kDeadline);
    Insert("a");
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
    QCOMPARE(a->state(), State::Failed);
    QVERIFY2(a->causeLabel->text().contains(QStringLiteral("リストの残りがありません（batch）")),
             qPrintable(a->causeLabel->text()));
    // The chip was left as the last unit made it, and the panel still shows that unit.
    QCOMPARE(SerialIn(FileBytes(ChipFile("a"))), 1001u);
    QVERIFY(a->valuesLabel->text().contains(QStringLiteral("serial=1001")));
    QCOMPARE(Log(w->Job()).size(), std::size_t{2});
    QCOMPARE(a->countsLabel->text(), QStringLiteral("合格 2・不合格 0"));  // no unit was made of the third chip
    QVERIFY2(w->totalsLabel->text().contains(QStringLiteral("batch の残り: 0")), qPrintable(w->totalsLabel->text()));
    QVERIFY(w->startButton->isEnabled());
  }

  void aStopInTheMiddleOfAWriteEndsAtAPageAndIsRecorded() {
    WriteGate gate;
    gate_ = &gate;
    std::unique_ptr<ProductionWindow> w = Window({Socket("a")});
    ProductionPanel* a = w->Panels()[0];
    Insert("a");
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Space starts and stops, as the buttons do.
    QTest::keyClick(w.get(), Qt::Key_Space);
    QVERIFY(w->Running());
    QTRY_VERIFY_WITH_TIMEOUT(gate.Reached(), kDeadline);
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Writing && a->progress->value() > 0, kDeadline);
    QCOMPARE(a->stateLabel->text(), QString::fromUtf8(messages::kStateWriting));
    QVERIFY(a->progress->value() < a->progress->maximum());
    QTest::keyClick(w.get(), Qt::Key_Space);
    QVERIFY(!w->stopButton->isEnabled());
    QCOMPARE(w->runLabel->text(), QString::fromUtf8(messages::kRunStopping));
    gate.Release();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);

    QCOMPARE(a->state(), State::Failed);
    QVERIFY(a->causeLabel->text().contains(QStringLiteral("中断しました")));
    QVERIFY(a->detailsText->toPlainText().contains(QStringLiteral("ページの境目")));
    const std::vector<store::LogRow> log = Log(w->Job());
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(log[0].cause), QStringLiteral("stopped"));
    QVERIFY(a->valuesLabel->text().contains(QStringLiteral("serial=") + Value(log[0], "serial")));
    // The two pages sent before the stop are on the chip whole, the rest as it was.
    const std::vector<std::uint8_t> chip = FileBytes(ChipFile("a"));
    QCOMPARE(chip.size(), std::size_t{256});
    for (int address = 0; address < 0x10; ++address)
      QCOMPARE(int{chip[static_cast<std::size_t>(address)]}, int{image_[static_cast<std::size_t>(address)]});
    QCOMPARE(QString::number(SerialIn(chip)), Value(log[0], "serial"));
    for (int address = 0x20; address < 0xC0; ++address) QCOMPARE(int{chip[static_cast<std::size_t>(address)]}, 0xFF);
    gate_ = nullptr;
  }

  void closingWhileRunningAsksAndThenStopsFirst() {
    auto* w = new ProductionWindow(LoadedJob(), {Socket("a")}, Opener());
    w->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<ProductionWindow> window(w);
    w->show();
    ProductionPanel* a = w->Panels()[0];
    w->startButton->click();
    Insert("a");
    QTRY_VERIFY_WITH_TIMEOUT(a->state() == State::Passed, kDeadline);

    const auto answer = [](const QString& button) {
      return [button](QWidget* modal) -> QString {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) return QStringLiteral("not a message box");
        if (box->text() != QString::fromUtf8(messages::kCloseWhileRunning)) return box->text();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == button) {
            b->click();
            return {};
          }
        return QStringLiteral("no button ") + button;
      };
    };
    {
      ModalDriver driver;
      driver.Answer(answer(QString::fromUtf8(messages::kKeepRunning)));
      w->close();
      QVERIFY2(driver.ok(), driver.Failure());
    }
    QVERIFY(w->isVisible());
    QVERIFY(w->Running());
    {
      ModalDriver driver;
      driver.Answer(answer(QString::fromUtf8(messages::kStopAndClose)));
      w->close();
      QVERIFY2(driver.ok(), driver.Failure());
    }
    QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), kDeadline);
    // The unit done before is recorded; the stop while waiting left nothing half-done.
    const std::vector<store::LogRow> log = Log(LoadedJob());
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(log[0].result), QStringLiteral("passed"));
  }

  void aJobRefusedOrChangedTouchesNoChip_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("atOpening");
    QTest::addColumn<QString>("title");
    QTest::newRow("unknown key") << "typo" << true << QString::fromUtf8(messages::kJobRefused);
    QTest::newRow("image changed, SHA-256 in the job") << "image with sha" << false
                                                       << QString::fromUtf8(messages::kJobRefused);
    QTest::newRow("image changed, no SHA-256") << "image" << false << QString::fromUtf8(messages::kJobChanged);
    QTest::newRow("job file changed") << "job" << false << QString::fromUtf8(messages::kJobChanged);
  }
  void aJobRefusedOrChangedTouchesNoChip() {
    QFETCH(QString, change);
    QFETCH(bool, atOpening);
    QFETCH(QString, title);
    if (change == QLatin1String("typo")) {
      std::string text = kJob;
      text.replace(text.find("SHA_LINE"), 8, "verfy = true");
      WriteWhole(JobFile(), text);
    } else if (change == QLatin1String("image with sha")) {
      WriteJob("0101\n", "image_sha256 = \"" + LoadedJob().imageSha256 + "\"");
    }
    const job::LoadResult before = job::LoadJob(JobFile());
    ModalDriver driver;
    driver.AnswerMessageBox();
    QPointer<ProductionWindow> w = OpenProductionWindow(JobFile(), {Socket("a")}, Opener());
    if (!atOpening) {
      QVERIFY(!w.isNull());
      if (change == QLatin1String("job")) {
        WriteJob("0101\n0102\n0103\n0104\n0105\n", "verify = true");
      } else {
        image_[0] ^= 0xFF;
        std::ofstream(*dir_ / "config.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(image_.data()), static_cast<std::streamsize>(image_.size()));
      }
      Insert("a");
      w->startButton->click();
      QVERIFY(!w->Running());
    } else {
      QVERIFY(w.isNull());
      QCOMPARE(before.problem.cause, job::Problem::Cause::UnknownKey);
    }
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes()[0].text, title);
    if (title == QString::fromUtf8(messages::kJobRefused)) {
      const job::LoadResult now = job::LoadJob(JobFile());
      QVERIFY(!now.job);
      QCOMPARE(driver.boxes()[0].informativeText, QString::fromStdString(messages::DescribeJobProblem(now.problem)));
    }
    QVERIFY(!fs::exists(ChipFile("a")));  // no port was opened
    if (!w.isNull()) delete w.data();
  }

  void exportWritesTheLogAsJobLogDoes() {
    std::unique_ptr<ProductionWindow> w = Window({Socket("a")});
    Insert("a");
    w->startButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->Panels()[0]->state() == State::Passed, kDeadline);
    w->StopClick();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
    const QString path = QString::fromStdString((*dir_ / "units.csv").string());
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    w->exportButton->click();
    QVERIFY2(driver.ok(), driver.Failure());
    const std::vector<std::uint8_t> written = FileBytes(*dir_ / "units.csv");
    const std::string expected = store::LogCsv(Log(w->Job()), station::SpecOf(w->Job()).fields);
    QCOMPARE(std::string(written.begin(), written.end()), expected);
    QVERIFY(expected.find("\r\n1,") != std::string::npos);
  }

  // COM1 to COM10 are chosen in the window when none were given; COM3 is
  // the simulated chip EEP25_COM3 names.
  void portsChosenInTheWindowRunAsGiven() {
    const support::ScopedEnv com3("EEP25_COM3", SocketName("c"));
    std::unique_ptr<ProductionWindow> w = Window({});
    QCOMPARE(w->portButtons.size(), std::size_t{10});
    QVERIFY(!w->startButton->isEnabled());
    w->findChild<QPushButton*>(QStringLiteral("portButtonCOM7"))->click();
    w->findChild<QPushButton*>(QStringLiteral("portButtonCOM3"))->click();
    QCOMPARE(w->Panels().size(), std::size_t{2});
    QCOMPARE(w->Panels()[0]->portLabel->text(), QStringLiteral("COM3"));
    QCOMPARE(w->Panels()[1]->portLabel->text(), QStringLiteral("COM7"));
    w->findChild<QPushButton*>(QStringLiteral("portButtonCOM7"))->click();
    QCOMPARE(w->Panels().size(), std::size_t{1});
    Insert("c");
    w->startButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(w->Panels()[0]->state() == State::Passed, kDeadline);
    QVERIFY(!w->portButtons[0]->isEnabled());  // no change of ports while running
    const std::vector<store::LogRow> log = Log(w->Job());
    QCOMPARE(log.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(log[0].port), QStringLiteral("COM3"));
    QCOMPARE(QString::number(SerialIn(FileBytes(ChipFile("c")))), Value(log[0], "serial"));
    w->StopClick();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
  }

  void aPortThatDoesNotOpenIsToldBeforeAnyChipIsTouched() {
    std::unique_ptr<ProductionWindow> w =
        Window({Socket("a"), cli::PortChoice{0, "sim:25AA02E48:" + (*dir_ / "no" / "such" / "b.bin").string()}});
    ModalDriver driver;
    driver.AnswerMessageBox();
    Insert("a");
    w->startButton->click();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes()[0].text, QString::fromUtf8(messages::kPortOpenFailed));
    QVERIFY(!w->Running());
    QVERIFY(!fs::exists(*dir_ / "board.db") || Log(w->Job()).empty());
  }

  void aStoreThatCannotBeUsedIsToldAndTheRunDoesNotStart() {
    WriteJob("0101\n", "store = \"nosuch://db\"");
    std::unique_ptr<ProductionWindow> w = Window({Socket("a")});
    ModalDriver driver;
    driver.AnswerMessageBox();
    Insert("a");
    w->startButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w->Running(), kDeadline);
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes()[0].text, QString::fromUtf8(messages::kStoreFailed));
    QVERIFY(driver.boxes()[0].informativeText.contains(QStringLiteral("nosuch://db")));
    QCOMPARE(w->Panels()[0]->state(), State::Idle);
    QVERIFY(w->startButton->isEnabled());
  }

  void theMenuItemAsksForTheJobAndOpensItsWindow() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.mnProduction->text(), QString::fromUtf8(messages::kProductionMenuItem));
    QCOMPARE(form.Tool2->actions().last(), form.mnProduction);
    ModalDriver driver;
    driver.AcceptFileDialog(QString::fromStdString(JobFile().string()));
    form.mnProduction->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    ProductionWindow* opened = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (auto* p = qobject_cast<ProductionWindow*>(top)) opened = p;
    QVERIFY(opened != nullptr);
    QCOMPARE(opened->jobNameLabel->text(), QStringLiteral("sensor-rev-b"));
    QCOMPARE(opened->portButtons.size(), std::size_t{10});
    delete opened;
  }

  void arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("job");
    QTest::addColumn<QStringList>("ports");
    using P = messages::WindowArgumentProblem;
    QTest::newRow("none") << QStringList{} << int(P::None) << QString() << QStringList{};
    QTest::newRow("job alone") << QStringList{"--job", "a.toml"} << int(P::None) << "a.toml" << QStringList{};
    QTest::newRow("ports") << QStringList{"--port", "com3", "--job", "a.toml", "--port", "sim:25AA02E48:x.bin"}
                           << int(P::None) << "a.toml" << QStringList{"COM3", "sim:25AA02E48:x.bin"};
    QTest::newRow("unknown") << QStringList{"--jobs", "a.toml"} << int(P::Unknown) << QString() << QStringList{};
    QTest::newRow("port without value") << QStringList{"--job", "a", "--port"} << int(P::NoValue) << QString()
                                        << QStringList{};
    QTest::newRow("job asked for") << QStringList{"--job"} << int(P::None) << "?" << QStringList{};
    QTest::newRow("job asked for, ports") << QStringList{"--job", "--port", "COM4"} << int(P::None) << "?"
                                          << QStringList{"COM4"};
    QTest::newRow("twice") << QStringList{"--job", "a", "--job", "b"} << int(P::JobTwice) << QString()
                           << QStringList{};
    QTest::newRow("bad port") << QStringList{"--job", "a", "--port", "COM0"} << int(P::BadPort) << QString()
                              << QStringList{};
    QTest::newRow("port alone") << QStringList{"--port", "COM3"} << int(P::PortWithoutJob) << QString()
                                << QStringList{};
  }
  void arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(int, problem);
    QFETCH(QString, job);
    QFETCH(QStringList, ports);
    std::vector<std::string> words;
    for (const QString& a : arguments) words.push_back(a.toStdString());
    const production::WindowArguments read = production::ReadWindowArguments(words);
    QCOMPARE(int(read.problem), problem);
    QCOMPARE(read.askForJob ? QStringLiteral("?") : read.job ? QString::fromStdString(read.job->string()) : QString(),
             job);
    QStringList names;
    for (const cli::PortChoice& p : read.ports) names << QString::fromStdString(production::PortName(p));
    QCOMPARE(names, ports);
    if (problem != int(messages::WindowArgumentProblem::None))
      QVERIFY(!messages::DescribeWindowArguments(read.problem, read.word).empty());
  }
};

EEP25_QTEST_MAIN(ProductionWindowTest)
#include "production_window_test.moc"
