#include "ui/production_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QShortcut>
#include <QSysInfo>
#include <QVBoxLayout>
#include <utility>

#include "messages/job_messages.h"
#include "messages/messages.h"
#include "messages/production_messages.h"
#include "messages/station_messages.h"
#include "ports/bus.h"
#include "ports/port_map.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/message_box.h"
#include "ui/production_run.h"

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString PathText(const std::filesystem::path& path) {
  return QDir::toNativeSeparators(QString::fromStdU16String(path.u16string()));
}

std::filesystem::path FileSystemPath(const QString& name) { return QFileInfo(name).filesystemFilePath(); }

// The window's font at `pixels`, bold when asked: large enough to read from
// a metre away for the states, and for touch targets.
QFont SizedFont(int pixels, bool bold = false) {
  QFont font = WindowFont();
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QString ValuesText(const std::vector<job::FieldValue>& values) {
  QStringList parts;
  for (const job::FieldValue& v : values) parts << Text(v.name) + QLatin1Char('=') + Text(v.text);
  return parts.join(QStringLiteral("  "));
}

// The colours of a state: background and text.
struct Colours {
  const char* background;
  const char* text;
};

Colours ColoursOf(ProductionPanel::State state) {
  switch (state) {
    case ProductionPanel::State::Idle:
      return {"#d6d6d6", "#303030"};
    case ProductionPanel::State::Insert:
      return {"#cfe3f7", "#0b3a66"};
    case ProductionPanel::State::Writing:
      return {"#ffd54f", "#3a2c00"};
    case ProductionPanel::State::Passed:
      return {"#1e8e3e", "#ffffff"};
    case ProductionPanel::State::Failed:
      return {"#c62828", "#ffffff"};
  }
  return {"#d6d6d6", "#303030"};
}

QPushButton* LargeButton(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFont(SizedFont(22, true));
  button->setMinimumSize(160, 64);
  // Space belongs to the window's start/stop, never to the focused button.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QTableWidget* ReadOnlyTable(const char* name, QWidget* parent) {
  auto* table = new QTableWidget(parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  table->verticalHeader()->hide();
  table->horizontalHeader()->setStretchLastSection(true);
  return table;
}

QTableWidgetItem* Cell(const QString& text) { return new QTableWidgetItem(text); }

// A port's name in the panel's title: a long one (a simulator's path, a
// remote port) is cut in the middle rather than widening the panel; the
// whole name is its tool tip.
class PortTitle : public QLabel {
 public:
  PortTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setToolTip(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width()));
  }
};

// The port as the descriptions of a link's failure name it.
messages::ChosenPort ChosenPortOf(const cli::PortChoice& port) {
  messages::ChosenPort chosen;
  chosen.number = port.comNumber;
  const ports::ResolvedName resolved = ports::Resolve(production::PortPath(port));
  chosen.device = resolved.name;
  chosen.backend = resolved.backend;
  chosen.network = resolved.network;
  return chosen;
}

}  // namespace

ProductionPanel::ProductionPanel(const QString& port, QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("panel ") + port);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  portLabel = new PortTitle(port, this);
  portLabel->setObjectName(QStringLiteral("portLabel"));
  portLabel->setFont(SizedFont(20, true));
  stateLabel = new QLabel(this);
  stateLabel->setObjectName(QStringLiteral("stateLabel"));
  stateLabel->setFont(SizedFont(40, true));
  stateLabel->setAlignment(Qt::AlignCenter);
  stateLabel->setMinimumHeight(96);
  removeLabel = new QLabel(Text(messages::kStateRemove), this);
  removeLabel->setObjectName(QStringLiteral("removeLabel"));
  removeLabel->setFont(SizedFont(28, true));
  removeLabel->setAlignment(Qt::AlignCenter);
  removeLabel->hide();
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setMinimumHeight(28);
  progress->setTextVisible(false);
  progress->setRange(0, 1);
  progress->setValue(0);
  causeLabel = new QLabel(this);
  causeLabel->setObjectName(QStringLiteral("causeLabel"));
  causeLabel->setFont(SizedFont(18, true));
  causeLabel->setWordWrap(true);
  detailsButton = new QPushButton(Text(messages::kDetailsButton), this);
  detailsButton->setObjectName(QStringLiteral("detailsButton"));
  detailsButton->setFont(SizedFont(16));
  detailsButton->setMinimumHeight(44);
  detailsButton->setCheckable(true);
  detailsButton->setFocusPolicy(Qt::NoFocus);
  detailsButton->hide();
  detailsText = new QPlainTextEdit(this);
  detailsText->setObjectName(QStringLiteral("detailsText"));
  detailsText->setReadOnly(true);
  detailsText->setFocusPolicy(Qt::NoFocus);
  detailsText->setFont(SizedFont(14));
  detailsText->setMinimumHeight(90);
  detailsText->hide();
  connect(detailsButton, &QPushButton::toggled, detailsText, &QWidget::setVisible);
  valuesLabel = new QLabel(this);
  valuesLabel->setObjectName(QStringLiteral("valuesLabel"));
  valuesLabel->setFont(SizedFont(18));
  valuesLabel->setWordWrap(true);
  valuesLabel->setTextInteractionFlags(Qt::NoTextInteraction);
  countsLabel = new QLabel(this);
  countsLabel->setObjectName(QStringLiteral("countsLabel"));
  countsLabel->setFont(SizedFont(20, true));
  auto* causeRow = new QHBoxLayout;
  causeRow->addWidget(causeLabel, 1);
  causeRow->addWidget(detailsButton);
  layout->addWidget(portLabel);
  layout->addWidget(stateLabel);
  layout->addWidget(removeLabel);
  layout->addWidget(progress);
  layout->addLayout(causeRow);
  layout->addWidget(detailsText);
  layout->addWidget(valuesLabel);
  layout->addWidget(countsLabel);
  layout->addStretch(1);
  ShowCounts(0, 0);
  ShowIdle();
}

void ProductionPanel::SetState(State state, const QString& text) {
  state_ = state;
  // The bar only while a chip is written: room for the cause otherwise.
  progress->setVisible(state == State::Writing);
  stateLabel->setText(text);
  const Colours colours = ColoursOf(state);
  stateLabel->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 8px; }")
                                .arg(QLatin1String(colours.background), QLatin1String(colours.text)));
}

void ProductionPanel::ShowIdle() {
  SetState(State::Idle, Text(messages::kStateIdle));
  removeLabel->hide();
}

void ProductionPanel::ShowInsert() {
  SetState(State::Insert, Text(messages::kStateInsert));
  removeLabel->hide();
  progress->setRange(0, 1);
  progress->setValue(0);
}

void ProductionPanel::ShowWriting(int done, int total) {
  if (state_ != State::Writing) {
    SetState(State::Writing, Text(messages::kStateWriting));
    causeLabel->clear();
    detailsButton->setChecked(false);
    detailsButton->hide();
    detailsText->clear();
  }
  progress->show();
  progress->setRange(0, std::max(total, 1));
  progress->setValue(std::min(done, std::max(total, 1)));
}

void ProductionPanel::ShowPassed(const QString& values) {
  SetState(State::Passed, Text(messages::kStatePassed));
  progress->setValue(progress->maximum());
  valuesLabel->setText(values);
}

void ProductionPanel::ShowFailed(const QString& advice, const QString& cause, const QString& values) {
  SetState(State::Failed, Text(messages::kStateFailed));
  causeLabel->setText(advice);
  detailsText->setPlainText(cause);
  detailsButton->setChecked(false);
  detailsButton->setVisible(!cause.isEmpty());
  if (!values.isEmpty()) valuesLabel->setText(values);
}

void ProductionPanel::ShowRemove() { removeLabel->show(); }

void ProductionPanel::ShowCounts(int passed, int failed) {
  countsLabel->setText(Text(messages::DescribePanelCounts(passed, failed)));
}

ProductionWindow::ProductionWindow(job::Job job, std::vector<cli::PortChoice> ports, BusOpener openBus,
                                   std::vector<std::string> found, QWidget* parent)
    : QWidget(parent, Qt::Window), job_(std::move(job)), choices_(std::move(ports)), openBus_(std::move(openBus)) {
  setObjectName(QStringLiteral("ProductionWindow"));
  setWindowTitle(Text(messages::kProductionTitle) + QStringLiteral(" — ") + Text(job_.name));
  setFont(SizedFont(14));
  if (!openBus_) {
    openBus_ = [](const std::string& path, serial::OpenError* why) {
      return ports::OpenBus(path, serial::SystemClock(), why);
    };
  }

  // Everything in one area that scrolls when the screen is too small for
  // it, rather than pressing the panels' texts onto each other.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("scrollArea"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  outer->addWidget(scroll);
  auto* content = new QWidget(scroll);
  scroll->setWidget(content);
  auto* layout = new QVBoxLayout(content);
  auto* jobBox = new QGroupBox(Text(messages::kJobBox), content);
  BuildJobView(jobBox);
  layout->addWidget(jobBox);

  // The ports, when none were given: picked before the start.
  const bool given = !choices_.empty();
  if (!given) {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(Text(messages::kPortsLabel), this);
    label->setFont(SizedFont(18, true));
    row->addWidget(label);
    std::vector<cli::PortChoice> offered;
    for (int n = 1; n <= 10; ++n) offered.push_back(production::ComPort(n));
    for (const std::string& name : found) offered.push_back(cli::PortChoice{0, name});
    for (const cli::PortChoice& port : offered) {
      auto* button = new QPushButton(Text(production::PortName(port)), this);
      button->setObjectName(QStringLiteral("portButton") + Text(production::PortName(port)));
      button->setCheckable(true);
      button->setFont(SizedFont(16));
      button->setMinimumSize(72, 48);
      button->setFocusPolicy(Qt::NoFocus);
      connect(button, &QPushButton::toggled, this, [this, port](bool on) { SetPortChosen(port, on); });
      portButtons.push_back(button);
      row->addWidget(button);
    }
    row->addStretch(1);
    layout->addLayout(row);
  }

  auto* controls = new QHBoxLayout;
  startButton = LargeButton(Text(messages::kStartButton), "startButton", this);
  stopButton = LargeButton(Text(messages::kStopButton), "stopButton", this);
  runLabel = new QLabel(this);
  runLabel->setObjectName(QStringLiteral("runLabel"));
  runLabel->setFont(SizedFont(16));
  runLabel->setWordWrap(true);
  controls->addWidget(startButton);
  controls->addWidget(stopButton);
  controls->addWidget(runLabel, 1);
  layout->addLayout(controls);
  connect(startButton, &QPushButton::clicked, this, [this] { RunHandler([this] { StartClick(); }); });
  connect(stopButton, &QPushButton::clicked, this, [this] { RunHandler([this] { StopClick(); }); });
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WindowShortcut);
  connect(space, &QShortcut::activated, this, [this] { RunHandler([this] { ToggleRun(); }); });

  panelsArea_ = new QWidget(content);
  panelsLayout_ = new QGridLayout(panelsArea_);
  panelsLayout_->setContentsMargins(0, 0, 0, 0);
  panelsArea_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  layout->addWidget(panelsArea_, 1);
  for (const cli::PortChoice& port : choices_) {
    panels_.push_back(new ProductionPanel(Text(production::PortName(port)), panelsArea_));
    passed_.push_back(0);
    failed_.push_back(0);
  }
  LayOutPanels();

  auto* storeBox = new QGroupBox(Text(messages::kUnitsBox), this);
  auto* storeLayout = new QVBoxLayout(storeBox);
  unitsTable = ReadOnlyTable("unitsTable", storeBox);
  QStringList headers{Text(messages::kUnitTime), Text(messages::kUnitPort), Text(messages::kUnitResult)};
  for (const job::Field& field : job_.fields) headers << Text(field.name);
  unitsTable->setColumnCount(static_cast<int>(headers.size()));
  unitsTable->setHorizontalHeaderLabels(headers);
  unitsTable->setMinimumHeight(90);
  unitsTable->setMaximumHeight(200);
  unitsTable->setTextElideMode(Qt::ElideMiddle);
  totalsLabel = new QLabel(storeBox);
  totalsLabel->setObjectName(QStringLiteral("totalsLabel"));
  totalsLabel->setFont(SizedFont(16, true));
  totalsLabel->setWordWrap(true);
  noticeLabel = new QLabel(storeBox);
  noticeLabel->setObjectName(QStringLiteral("noticeLabel"));
  noticeLabel->setWordWrap(true);
  noticeLabel->hide();
  exportButton = new QPushButton(Text(messages::kExportButton), storeBox);
  exportButton->setObjectName(QStringLiteral("exportButton"));
  exportButton->setMinimumHeight(48);
  exportButton->setFont(SizedFont(16));
  exportButton->setFocusPolicy(Qt::NoFocus);
  connect(exportButton, &QPushButton::clicked, this, [this] { RunHandler([this] { ExportClick(); }); });
  auto* totalsRow = new QHBoxLayout;
  totalsRow->addWidget(totalsLabel, 1);
  totalsRow->addWidget(exportButton);
  storeLayout->addWidget(unitsTable);
  storeLayout->addWidget(noticeLabel);
  storeLayout->addLayout(totalsRow);
  layout->addWidget(storeBox, 0);

  resize(1100, 900);
  UpdateControls();
  RefreshStore();
}

ProductionWindow::~ProductionWindow() { StopAndWait(); }

void ProductionWindow::StopAndWait() {
  if (station_ != nullptr) station_->RequestStop();
  if (runner_.joinable()) runner_.join();
}

void ProductionWindow::BuildJobView(QWidget* box) {
  auto* layout = new QHBoxLayout(box);
  auto* form = new QFormLayout;
  auto label = [box](const char* name, const QString& text) {
    auto* l = new QLabel(text, box);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->setWordWrap(true);
    return l;
  };
  jobNameLabel = label("jobNameLabel", Text(job_.name));
  jobNameLabel->setFont(SizedFont(18, true));
  chipLabel = label("chipLabel", Text(job_.chipName));
  imageLabel = label("imageLabel", PathText(job_.image));
  imageShaLabel = label("imageShaLabel", Text(job_.imageSha256));
  imageShaLabel->setFont(SizedFont(12));
  storeLabel = label("storeLabel", Text(messages::DescribeJobStore(job_)));
  form->addRow(Text(messages::kJobNameLabel), jobNameLabel);
  form->addRow(Text(messages::kJobChipLabel), chipLabel);
  form->addRow(Text(messages::kJobImageLabel), imageLabel);
  form->addRow(QStringLiteral("SHA-256:"), imageShaLabel);
  form->addRow(Text(messages::kJobStoreLabel), storeLabel);
  layout->addLayout(form, 1);

  fieldsTable = ReadOnlyTable("fieldsTable", box);
  fieldsTable->setColumnCount(4);
  fieldsTable->setHorizontalHeaderLabels(
      {Text(messages::kFieldName), Text(messages::kFieldPlace), Text(messages::kFieldFormat), Text(messages::kFieldSource)});
  fieldsTable->setRowCount(static_cast<int>(job_.fields.size()));
  const int chipSize = job_.chipType != nullptr ? job_.chipType->size : 0;
  for (int row = 0; row < static_cast<int>(job_.fields.size()); ++row) {
    const job::Field& field = job_.fields[static_cast<std::size_t>(row)];
    fieldsTable->setItem(row, 0, Cell(Text(field.name)));
    fieldsTable->setItem(row, 1, Cell(Text(messages::DescribeFieldPlace(field, chipSize))));
    fieldsTable->setItem(row, 2, Cell(Text(std::string(job::FormatName(field.format)))));
    fieldsTable->setItem(row, 3, Cell(Text(messages::DescribeFieldSource(field))));
  }
  fieldsTable->resizeColumnsToContents();
  fieldsTable->setMaximumHeight(130);
  layout->addWidget(fieldsTable, 1);
}

void ProductionWindow::SetPortChosen(const cli::PortChoice& port, bool chosen) {
  const QString name = Text(production::PortName(port));
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    if (choices_[i].comNumber != port.comNumber || choices_[i].name != port.name) continue;
    if (chosen) return;
    delete panels_[i];
    panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
    choices_.erase(choices_.begin() + static_cast<std::ptrdiff_t>(i));
    passed_.erase(passed_.begin() + static_cast<std::ptrdiff_t>(i));
    failed_.erase(failed_.begin() + static_cast<std::ptrdiff_t>(i));
    LayOutPanels();
    UpdateControls();
    return;
  }
  if (!chosen) return;
  // COM1 to COM10 in the order of their numbers, whatever order they were
  // picked in; the programmers found after them, in the order picked.
  const auto rank = [](const cli::PortChoice& c) { return c.comNumber != 0 ? c.comNumber : 1000; };
  std::size_t at = 0;
  while (at < choices_.size() && rank(choices_[at]) <= rank(port)) ++at;
  const auto offset = static_cast<std::ptrdiff_t>(at);
  choices_.insert(choices_.begin() + offset, port);
  panels_.insert(panels_.begin() + offset, new ProductionPanel(name, panelsArea_));
  passed_.insert(passed_.begin() + offset, 0);
  failed_.insert(failed_.begin() + offset, 0);
  LayOutPanels();
  UpdateControls();
}

void ProductionWindow::LayOutPanels() {
  for (ProductionPanel* panel : panels_) panelsLayout_->removeWidget(panel);
  const int columns = std::clamp(static_cast<int>(panels_.size()), 1, 3);
  for (int i = 0; i < static_cast<int>(panels_.size()); ++i) {
    panelsLayout_->addWidget(panels_[static_cast<std::size_t>(i)], i / columns, i % columns);
    panels_[static_cast<std::size_t>(i)]->show();
  }
}

void ProductionWindow::UpdateControls() {
  startButton->setEnabled(!running_ && !panels_.empty());
  stopButton->setEnabled(running_ && !stopping_);
  for (QPushButton* button : portButtons) button->setEnabled(!running_);
  runLabel->setText(Text(stopping_ ? messages::kRunStopping : running_ ? messages::kRunRunning : messages::kRunIdle));
}

void ProductionWindow::ToggleRun() {
  if (running_) StopClick();
  else StartClick();
}

void ProductionWindow::StartClick() {
  if (running_) return;
  if (panels_.empty()) {
    ShowMessage(Text(messages::kChooseAPort));
    return;
  }
  // The job as it is now, before any port is opened: the window must not
  // program what it no longer shows.
  const production::Recheck recheck = production::RecheckJob(job_);
  if (recheck.result == production::Recheck::Result::Refused) {
    ShowMessage(Text(messages::kJobRefused), Text(messages::DescribeJobProblem(recheck.problem)));
    return;
  }
  if (recheck.result == production::Recheck::Result::Changed) {
    ShowMessage(Text(messages::kJobChanged), Text(messages::kJobChangedDetail));
    return;
  }
  std::size_t failed = 0;
  serial::OpenError why;
  ports_.clear();
  if (!production::OpenStationPorts(choices_, openBus_, &ports_, &failed, &why)) {
    ShowMessage(Text(messages::kPortOpenFailed),
                Text(production::PortName(choices_[failed]) + "\n" +
                     messages::DescribeOpenError(why, choices_[failed].comNumber)));
    return;
  }

  station::Options options;
  options.station = QSysInfo::machineHostName().toStdString();
  // The station's threads only post: every event is handled here, on the
  // UI thread, in the order told.
  station_ = std::make_unique<station::Station>(job_, options, [this](const station::Event& event) {
    QMetaObject::invokeMethod(this, [this, event] { OnEvent(event); }, Qt::QueuedConnection);
  });
  running_ = true;
  stopping_ = false;
  noticeLabel->hide();
  noticeLabel->clear();
  for (ProductionPanel* panel : panels_) panel->ShowInsert();
  UpdateControls();
  const std::string url = production::StoreUrl(job_);
  const std::filesystem::path defaultSqlite = production::DefaultSqlite(job_);
  runner_ = std::thread([this, url, defaultSqlite] {
    std::vector<station::PortOutcome> outcomes;
    store::Error error;
    const bool ran = station_->Run(
        ports_, [&](store::Error* e) { return store::OpenStore(url, defaultSqlite, e); }, &outcomes, &error);
    QMetaObject::invokeMethod(
        this, [this, ran, outcomes, error] { OnFinished(ran, outcomes, error); }, Qt::QueuedConnection);
  });
}

void ProductionWindow::StopClick() {
  if (!running_ || stopping_) return;
  stopping_ = true;
  station_->RequestStop();
  UpdateControls();
}

void ProductionWindow::OnEvent(const station::Event& event) {
  using Kind = station::Event::Kind;
  if (event.port >= panels_.size()) return;
  ProductionPanel& panel = *panels_[event.port];
  switch (event.kind) {
    case Kind::Abandoned:
      noticeLabel->setText((noticeLabel->text().isEmpty() ? Text(messages::kUnitAbandoned) : noticeLabel->text()) +
                           QLatin1Char('\n') + Text(messages::DescribeAbandonedUnit(event.abandoned)));
      noticeLabel->show();
      break;
    case Kind::Waiting:
      panel.ShowInsert();
      break;
    case Kind::ChipIn:
      panel.ShowWriting(0, 1);
      break;
    case Kind::Writing:
      panel.ShowWriting(event.done, event.total);
      break;
    case Kind::Verifying:
      break;
    case Kind::Passed:
      ++passed_[event.port];
      panel.ShowPassed(ValuesText(event.values));
      panel.ShowCounts(passed_[event.port], failed_[event.port]);
      RefreshStore();
      break;
    case Kind::Failed: {
      // The counts are the units the store holds: a chip that failed before
      // it was given values is told, not counted.
      if (event.unit != 0) ++failed_[event.port];
      panel.ShowFailed(Text(messages::OperatorAdvice(event.failure, job_)),
                       Text(messages::DescribeStationFailure(event.failure, job_.chipType->size,
                                                             ChosenPortOf(choices_[event.port]))),
                       ValuesText(event.values));
      panel.ShowCounts(passed_[event.port], failed_[event.port]);
      RefreshStore();
      break;
    }
    case Kind::RemoveChip:
      panel.ShowRemove();
      break;
    case Kind::PortEnded: {
      using Cause = station::Failure::Cause;
      if (event.failure.cause == Cause::NoChip || event.failure.cause == Cause::Link) {
        panel.ShowFailed(Text(messages::OperatorAdvice(event.failure, job_)),
                         Text(messages::DescribeStationFailure(event.failure, job_.chipType->size,
                                                               ChosenPortOf(choices_[event.port]))),
                         {});
      } else if (panel.state() == ProductionPanel::State::Insert || panel.state() == ProductionPanel::State::Writing) {
        panel.ShowIdle();
      }
      break;
    }
  }
}

void ProductionWindow::OnFinished(bool ran, const std::vector<station::PortOutcome>& outcomes,
                                  const store::Error& error) {
  (void)outcomes;
  if (runner_.joinable()) runner_.join();
  station_.reset();
  ports_.clear();
  running_ = false;
  stopping_ = false;
  for (ProductionPanel* panel : panels_)
    if (panel->state() == ProductionPanel::State::Insert || panel->state() == ProductionPanel::State::Writing)
      panel->ShowIdle();
  UpdateControls();
  RefreshStore();
  if (closeAfterStop_) {
    closeAfterStop_ = false;
    close();
    return;
  }
  if (!ran) ShowMessage(Text(messages::kStoreFailed), Text(messages::DescribeStoreError(error)));
}

void ProductionWindow::RefreshStore() {
  store::Error error;
  // Opened afresh each time: a reader attached before the run made the
  // store would go on reading it as empty.
  std::unique_ptr<store::Store> reader = production::OpenStoreForReading(job_, &error);
  production::StoreView view;
  if (reader == nullptr || !production::ReadStoreView(*reader, kUnitsShown, &view, &error)) {
    totalsLabel->setText(Text(messages::kStoreFailed) + QLatin1Char('\n') + Text(messages::DescribeStoreError(error)));
    return;
  }
  unitsTable->setRowCount(static_cast<int>(view.newestFirst.size()));
  for (int row = 0; row < static_cast<int>(view.newestFirst.size()); ++row) {
    const store::LogRow& unit = view.newestFirst[static_cast<std::size_t>(row)];
    const QDateTime time = QDateTime::fromString(Text(unit.time), Qt::ISODateWithMs);
    unitsTable->setItem(row, 0,
                        Cell(time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                            : Text(unit.time)));
    unitsTable->setItem(row, 1, Cell(Text(unit.port)));
    auto* result = Cell(Text(messages::DescribeLogResult(unit)));
    if (unit.result == "passed") result->setForeground(QColor(0x1e, 0x8e, 0x3e));
    if (unit.result == "failed") result->setForeground(QColor(0xc6, 0x28, 0x28));
    unitsTable->setItem(row, 2, result);
    for (int f = 0; f < static_cast<int>(unit.values.size()) && 3 + f < unitsTable->columnCount(); ++f)
      unitsTable->setItem(row, 3 + f, Cell(Text(unit.values[static_cast<std::size_t>(f)].text)));
  }
  unitsTable->resizeColumnsToContents();
  // A long port name (a simulator's path) is cut in the middle.
  unitsTable->setColumnWidth(1, std::min(unitsTable->columnWidth(1), 240));
  totalsLabel->setText(Text(messages::DescribeStoreTotals(view.totals)));
}

void ProductionWindow::ExportClick() {
  QFileDialog dialog(this);
  dialog.setObjectName(QStringLiteral("ExportDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(Text(messages::kCsvFilter));
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  if (exportPath_.isEmpty()) {
    std::filesystem::path proposed = job_.file;
    proposed.replace_extension(".csv");
    exportPath_ = QString::fromStdU16String(proposed.u16string());
  }
  dialog.selectFile(exportPath_);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  exportPath_ = dialog.selectedFiles().first();
  store::Error error;
  bool fileFailed = false;
  if (production::ExportLogCsv(job_, FileSystemPath(exportPath_), &error, &fileFailed)) return;
  ShowMessage(Text(messages::kExportFailed),
              Text(messages::kFileLabel) + QDir::toNativeSeparators(exportPath_) + QLatin1Char('\n') +
                  (fileFailed ? Text(messages::kExportFileFailed) : Text(messages::DescribeStoreError(error))));
}

void ProductionWindow::closeEvent(QCloseEvent* event) {
  if (!running_) {
    QWidget::closeEvent(event);
    return;
  }
  event->ignore();
  if (closeAfterStop_) return;
  QMessageBox box(QMessageBox::Question, ApplicationTitle(), Text(messages::kCloseWhileRunning), QMessageBox::NoButton,
                  this);
  box.setFont(WindowFont());
  box.setInformativeText(Text(messages::kCloseWhileRunningDetail));
  QPushButton* stop = box.addButton(Text(messages::kStopAndClose), QMessageBox::AcceptRole);
  QPushButton* keep = box.addButton(Text(messages::kKeepRunning), QMessageBox::RejectRole);
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  if (box.clickedButton() != stop) return;
  // The run may have ended while the question was shown.
  if (!running_) {
    close();
    return;
  }
  closeAfterStop_ = true;
  StopClick();
}

ProductionWindow* OpenProductionWindow(const std::filesystem::path& file, std::vector<cli::PortChoice> ports,
                                       BusOpener openBus) {
  // In the system's own separators, as the window shows the job's paths
  // (a file dialog hands Windows paths with '/').
  job::LoadResult loaded = job::LoadJob(std::filesystem::path(file).make_preferred());
  if (!loaded.job) {
    ShowMessage(Text(messages::kJobRefused), Text(messages::DescribeJobProblem(loaded.problem)));
    return nullptr;
  }
  // With no ports given, the operator picks among COM1 to COM10 and the
  // programmers plugged in now.
  std::vector<std::string> found;
  if (ports.empty())
    for (const ports::FoundProgrammer& programmer : ports::FindProgrammersNow()) found.push_back(programmer.name);
  auto* window = new ProductionWindow(std::move(*loaded.job), std::move(ports), std::move(openBus), std::move(found));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  return window;
}

ProductionWindow* ChooseAndOpenProductionWindow(QWidget* parent, std::vector<cli::PortChoice> ports) {
  QFileDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("JobDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilter(Text(messages::kJobFileFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return nullptr;
  return OpenProductionWindow(FileSystemPath(dialog.selectedFiles().first()), std::move(ports));
}
