// The production window: the operator's screen of a production run, a
// second window of eep25 beside the main window (TForm1), opened from its
// ツール menu (量産) or by `eep25 --job JOB.toml [--port P]…`.
//
// It shows the job read-only (its name, chip, image and SHA-256, the fields
// and where they go, the store), one panel per programmer (the ports given,
// or those the operator picks among COM1 to COM10 and the programmers
// plugged in now, before the start), and
// below them the last units of the store, newest first, with the job's
// totals. Nothing in the job can be changed here.
//
// Start reads the job file again (production::RecheckJob): a job refused,
// or one whose file or image changed since the window read it, is told in
// a box and no port is opened. Then every panel's bus is opened and a
// station::Station runs them, each port on a thread of its own; the window
// keeps only the UI thread's share: the station's events come to it as
// queued calls, so the window never waits on a chip. Stop (or Space)
// asks the station to stop: each chip being written ends at a page
// boundary and is recorded ("stopped"). Closing while running asks first,
// then does the same and closes once every port has ended. Destroying the
// window stops the run and waits for it.
//
// The controls carry objectNames for the tests; the panel's state is read
// from ProductionPanel::state().
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "device/bus_open.h"
#include "job/job.h"
#include "station/station.h"
#include "store/store.h"

class QGridLayout;

// One programmer's panel: its port, its state in large text and colour,
// the write's progress, a failure's advice with its full cause behind
// 詳細, the last unit's fields and the port's counts.
class ProductionPanel : public QFrame {
  Q_OBJECT

 public:
  enum class State { Idle, Insert, Writing, Passed, Failed };

  ProductionPanel(const QString& port, QWidget* parent);

  QLabel* portLabel;
  QLabel* stateLabel;
  QLabel* removeLabel;  // 取り外してください, under a verdict while the chip is still in
  QProgressBar* progress;
  QLabel* causeLabel;   // a failure's advice, in one line
  QPushButton* detailsButton;
  QPlainTextEdit* detailsText;  // the full cause, shown by detailsButton
  QLabel* valuesLabel;  // the last unit's fields
  QLabel* countsLabel;

  State state() const { return state_; }
  void ShowIdle();
  void ShowInsert();
  void ShowWriting(int done, int total);
  void ShowPassed(const QString& values);
  void ShowFailed(const QString& advice, const QString& cause, const QString& values);
  void ShowRemove();
  void ShowCounts(int passed, int failed);

 private:
  void SetState(State state, const QString& text);
  State state_ = State::Idle;
};

class ProductionWindow : public QWidget {
  Q_OBJECT

 public:
  // `openBus` opens a panel's bus by its path (null: ports::OpenBus on the
  // system's clock); tests hand in their own, on a clock of theirs.
  // `found`: the programmers plugged in now (ports::FindProgrammersNow's
  // names), offered after COM1 to COM10 when no ports were given.
  ProductionWindow(job::Job job, std::vector<cli::PortChoice> ports, BusOpener openBus = {},
                   std::vector<std::string> found = {}, QWidget* parent = nullptr);
  ~ProductionWindow() override;

  // The job.
  QLabel* jobNameLabel;
  QLabel* chipLabel;
  QLabel* imageLabel;
  QLabel* imageShaLabel;
  QLabel* storeLabel;
  QTableWidget* fieldsTable;
  // The ports to choose from when none were given (else empty): COM1 to
  // COM10, then the programmers found.
  std::vector<QPushButton*> portButtons;
  // The run.
  QPushButton* startButton;
  QPushButton* stopButton;
  QLabel* runLabel;
  // The store.
  QTableWidget* unitsTable;
  QLabel* totalsLabel;
  QLabel* noticeLabel;  // units a dead run left, told as the run begins
  QPushButton* exportButton;

  const std::vector<ProductionPanel*>& Panels() const { return panels_; }
  bool Running() const { return running_; }
  const job::Job& Job() const { return job_; }

  // How many units the list below the panels shows.
  static constexpr int kUnitsShown = 50;

 public slots:
  void StartClick();
  void StopClick();
  void ToggleRun();
  void ExportClick();
  void RefreshStore();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildJobView(QWidget* box);
  void SetPortChosen(const cli::PortChoice& port, bool chosen);
  void LayOutPanels();
  void UpdateControls();
  void OnEvent(const station::Event& event);
  void OnFinished(bool ran, const std::vector<station::PortOutcome>& outcomes, const store::Error& error);
  void StopAndWait();

  job::Job job_;
  std::vector<cli::PortChoice> choices_;
  BusOpener openBus_;
  std::vector<ProductionPanel*> panels_;
  QGridLayout* panelsLayout_ = nullptr;
  QWidget* panelsArea_ = nullptr;

  std::unique_ptr<station::Station> station_;
  std::vector<station::Port> ports_;
  std::thread runner_;
  bool running_ = false;
  bool stopping_ = false;
  bool closeAfterStop_ = false;
  std::vector<int> passed_, failed_;  // per panel, this window's runs together
  QString exportPath_;
};

// The window for the job file `file` on `ports`, shown. A job refused is
// told in a box (job check's reason) and no window opens: null. The window
// deletes itself when closed.
ProductionWindow* OpenProductionWindow(const std::filesystem::path& file, std::vector<cli::PortChoice> ports,
                                       BusOpener openBus = {});

// The main window's 量産 item and `eep25 --job` without a file: asks for
// the job file, then opens its window on `ports` (none: the operator picks
// them). Null when the operator cancelled or the job was refused.
ProductionWindow* ChooseAndOpenProductionWindow(QWidget* parent, std::vector<cli::PortChoice> ports = {});
