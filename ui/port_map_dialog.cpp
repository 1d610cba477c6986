#include "ui/port_map_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <system_error>

#include "messages/messages.h"
#include "messages/programmer_messages.h"
#include "ports/ports.h"
#include "ui/message_box.h"

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString KindName(ports::FoundProgrammer::Kind kind) {
  switch (kind) {
    case ports::FoundProgrammer::Kind::Ch341a:
      return QStringLiteral("CH341A");
    case ports::FoundProgrammer::Kind::Ft232h:
      return QStringLiteral("FT232H");
    case ports::FoundProgrammer::Kind::Ft2232h:
      break;
  }
  return QStringLiteral("FT2232H");
}

// Why a name cannot be used, or empty when it can.
QString NameFault(const std::string& name) {
  switch (ports::CheckPortName(name)) {
    case ports::NameProblem::None:
      return {};
    case ports::NameProblem::BadOptions:
      return QStringLiteral("「?」の後のオプションが正しくありません。");
    case ports::NameProblem::OptionNotSupported:
      return QStringLiteral("この種類のポートには使えないオプションがあります。");
    case ports::NameProblem::UnknownChip:
      return QStringLiteral("シミュレーターにそのチップはありません。");
    case ports::NameProblem::UnknownPrefix:
      return QStringLiteral("どの種類のポートの書き方でもありません。") +
             Text(messages::DidYouMean(ports::NearestPrefix(name)));
    case ports::NameProblem::BadProgrammer:
      break;
  }
  return QStringLiteral("ライターの名前が正しくありません。");
}

// The port's own name when nothing maps it.
QString OwnName(int number) {
  return QString::fromStdString(ports::ResolvePortName(ports::ComPortPath(number)));
}

}  // namespace

QString DescribeMappedName(int number, const QString& name, const std::vector<ports::FoundProgrammer>& found) {
  const std::string text = name.trimmed().toStdString();
  if (text.empty()) return QStringLiteral("このコンピューターのシリアルポート COM%1").arg(number);
  if (const QString fault = NameFault(text); !fault.isEmpty()) return QStringLiteral("使えない名前です: ") + fault;
  const std::string bare = ports::SplitPortOptions(text).name;
  for (const ports::FoundProgrammer& p : found) {
    if (p.name != bare) continue;
    if (!p.serial.empty())
      return QStringLiteral("%1（シリアル番号 %2、いま接続されています）").arg(KindName(p.kind), Text(p.serial));
    if (p.bus == 0) return QStringLiteral("%1（いま接続されています）").arg(KindName(p.kind));
    return QStringLiteral("%1（USB %2-%3、いま接続されています）").arg(KindName(p.kind)).arg(p.bus).arg(p.address);
  }
  return Text(messages::DescribeMappedPort(ports::BackendOf(bare), bare));
}

QString PortToolTip(int number) {
  const ports::PortMapping mapping = ports::MappingOf(number);
  const QString port = QStringLiteral("COM%1").arg(number);
  switch (mapping.source) {
    case ports::PortMapping::Source::Environment:
      return QStringLiteral("%1: %2（環境変数 EEP25_COM%3 による割り当て）").arg(port, Text(mapping.name)).arg(number);
    case ports::PortMapping::Source::Saved:
      return QStringLiteral("%1: %2（ポートの割り当てで保存）").arg(port, Text(mapping.name));
    case ports::PortMapping::Source::None:
      break;
  }
  return QStringLiteral("%1: %2（割り当てなし）").arg(port, OwnName(number));
}

bool SavePortMap(const ports::SavedMap& map, QString* problem) {
  for (const auto& [number, name] : map) {
    if (const QString fault = NameFault(name); !fault.isEmpty()) {
      *problem = QStringLiteral("COM%1 の「%2」: ").arg(number).arg(Text(name)) + fault;
      return false;
    }
  }
  ports::SaveFailure failure;
  if (ports::SaveSavedMap(map, &failure)) return true;
  if (failure.cause == ports::SaveFailure::Cause::NoPlace) {
    *problem = QStringLiteral("設定を保存するフォルダーがわかりません（環境変数 HOME も XDG_CONFIG_HOME もありません）。");
  } else {
    *problem = QStringLiteral("保存先: ") + Text(ports::SavedMapPlace()) + QLatin1Char('\n') +
               Text(std::system_category().message(failure.systemCode));
  }
  return false;
}

TPortMapDialog::TPortMapDialog(QWidget* parent, std::vector<ports::FoundProgrammer> found)
    : QDialog(parent), found_(std::move(found)), saved_(ports::LoadSavedMap()) {
  setObjectName(QStringLiteral("PortMapDialog"));
  setWindowTitle(QStringLiteral("ポートの割り当て"));
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral(
      "COM1～COM10 のそれぞれを何につなぐかを選ぶか、名前を入力してください。\n"
      "空欄のポートは、このコンピューターのそのポートを開きます。"));
  layout->addWidget(note);
  auto* grid = new QGridLayout;
  layout->addLayout(grid);
  QStringList offered{QString(), QStringLiteral("sim")};
  for (const ports::FoundProgrammer& p : found_) offered << Text(p.name);
  for (int n = 1; n <= ports::kMappedPorts; ++n) {
    auto* box = new QComboBox;
    box->setObjectName(QStringLiteral("cbMapCOM%1").arg(n));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(offered);
    box->lineEdit()->setPlaceholderText(QStringLiteral("COM%1 そのもの").arg(n));
    box->setMinimumContentsLength(28);
    auto* description = new QLabel;
    description->setObjectName(QStringLiteral("lbMapCOM%1").arg(n));
    const auto saved = saved_.find(n);
    const std::string environment = ports::EnvironmentMapping(n);
    if (!environment.empty()) {
      // Shown as it is, and not to be changed here: it wins anyway.
      box->setEditText(Text(environment));
      box->setEnabled(false);
      description->setText(QStringLiteral("環境変数 EEP25_COM%1 による割り当てが優先されます").arg(n));
    } else {
      box->setEditText(saved != saved_.end() ? Text(saved->second) : QString());
      description->setText(DescribeMappedName(n, box->currentText(), found_));
      connect(box, &QComboBox::editTextChanged, description,
              [this, n, description](const QString& text) { description->setText(DescribeMappedName(n, text, found_)); });
    }
    grid->addWidget(new QLabel(QStringLiteral("COM%1").arg(n)), n - 1, 0);
    grid->addWidget(box, n - 1, 1);
    grid->addWidget(description, n - 1, 2);
    boxes_.push_back(box);
    descriptions_.push_back(description);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName(QStringLiteral("buttonBox"));
  connect(buttons, &QDialogButtonBox::accepted, this, &TPortMapDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TPortMapDialog::reject);
  layout->addWidget(buttons);
}

ports::SavedMap TPortMapDialog::Chosen() const {
  ports::SavedMap map;
  for (int n = 1; n <= ports::kMappedPorts; ++n) {
    const QComboBox* box = NameBox(n);
    if (!box->isEnabled()) {
      if (const auto saved = saved_.find(n); saved != saved_.end()) map[n] = saved->second;
      continue;
    }
    if (const QString name = box->currentText().trimmed(); !name.isEmpty()) map[n] = name.toStdString();
  }
  return map;
}

void TPortMapDialog::accept() {
  QString problem;
  if (!SavePortMap(Chosen(), &problem)) {
    ShowMessage(QStringLiteral("ポートの割り当てを保存できませんでした。"), problem);
    return;
  }
  QDialog::accept();
}
