#include "ui/Unit1.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QListView>
#include <QLocale>
#include <QFrame>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QStringList>
#include <QTimer>
#include <QTreeView>

#include "device/chip_ops.h"
#include "image/image.h"
#include "ui/image_buffer.h"
#include "messages/messages.h"
#include "ports/port_map.h"
#include "ports/ports.h"
#include "ui/application.h"
#include "ui/fonts.h"
#include "ui/image_file.h"
#include "ui/message_box.h"
#include "ui/port_map_dialog.h"
#include "ui/production_window.h"
#include "ui/window_port.h"
#include "ui_Unit1.h"

TForm1* Form1 = nullptr;

namespace {

constexpr int kClientWidth = 424;
constexpr int kClientHeight = 482;  // below the menu bar: Panel1 and Memo1
constexpr int kLeft = 192;
constexpr int kTop = 114;

// Qt's file dialog, whose name-completion list closes with it. The list is a
// window of its own: Enter on a name it offers closes the dialog but not the
// list, which then stays over the main window, takes the next key and keeps
// the main window from becoming active again. Closed before the dialog hides,
// it hands the activation back the usual way.
//
// Its list also shows sizes and dates in the default locale, which the
// application sets to Japanese, and gives its columns and its side bar the
// width of what they hold.
//
// Its model of the files watches every folder it listed, and reads a folder
// whole again at every change in it. A closed dialog stops watching: the
// device write lets events through between its blocks, and a folder the
// dialog once showed that keeps changing (a log, a build) made the write
// read it again and again and never end. Each use gets a new dialog
// (RenewedDialog), so a folder is listed as it is now, not as it was when
// the watching stopped.
class HexFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

  void done(int result) override {
    for (QCompleter* completer : findChildren<QCompleter*>()) {
      if (QAbstractItemView* list = completer->popup(); list != nullptr && list->isVisible()) list->hide();
    }
    QFileDialog::done(result);
    StopWatching();
  }

  // Drops the watches on every folder the model has listed; it reads no
  // folder again by itself.
  void StopWatching() {
    for (QFileSystemModel* files : findChildren<QFileSystemModel*>())
      files->setOption(QFileSystemModel::DontWatchForChanges);
  }

  bool WasShown() const { return wasShown_; }

 protected:
  void showEvent(QShowEvent* event) override {
    wasShown_ = true;
    // Here rather than at construction, where the list and the side bar may
    // not exist yet: Qt builds its own widgets only once it knows it will
    // not use the platform's dialog. Done at every showing; it costs little.
    FitListToJapanese();
    QFileDialog::showEvent(event);
  }

 private:
  void FitListToJapanese();

  bool wasShown_ = false;
};

// Qt's model of the files writes sizes and dates in the system's locale
// ("58 bytes", "25 Dec"), which a program cannot change; this writes them in
// the default locale instead. Everything else passes through.
class LocaleFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    switch (index.column()) {
      case kSizeColumn:
        // A folder has no size; Qt's model leaves the cell empty.
        if (!files->isDir(source)) return QLocale().formattedDataSize(files->size(source));
        break;
      case kDateColumn:
        if (const QDateTime modified = files->lastModified(source); modified.isValid())
          return QLocale().toString(modified, QLocale::ShortFormat);
        break;
      default:
        break;
    }
    return QIdentityProxyModel::data(index, role);
  }

  // The columns of QFileSystemModel.
  static constexpr int kSizeColumn = 1;
  static constexpr int kDateColumn = 3;
};

// Qt names a file's type after the system's catalogue of types, which calls
// a .hex file "平文テキストドキュメント" (plain text); the image files get
// eep25's own names, every other file and folder Qt's.
class ImageFileTypes : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    if (info.isFile()) {
      if (info.suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("インテル HEX ファイル");
      if (info.suffix().compare(QLatin1String("bin"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("バイナリ イメージ ファイル");
    }
    return QFileIconProvider::type(info);
  }
};

// Holds a dialog's names of types for as long as its model asks for them:
// a child made after the model, so deleted after it.
class ImageFileTypesHolder : public QObject {
 public:
  using QObject::QObject;
  ImageFileTypes types;
};

void HexFileDialog::FitListToJapanese() {
  if (proxyModel() == nullptr) setProxyModel(new LocaleFileColumns(this));
  // Qt sizes the columns for English ("128.88 GB", "mp3Folder"), which cuts
  // off the Japanese types and dates; each column but the name takes the
  // width of what it holds, and the name the rest.
  if (auto* list = findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // The side bar's places ("コンピュータ", the home folder) in full.
  if (auto* places = findChild<QListView*>(QStringLiteral("sidebar")))
    places->setMinimumWidth(places->sizeHintForColumn(0) + 2 * places->frameWidth() +
                            places->fontMetrics().averageCharWidth());
}

HexFileDialog* MakeHexDialog(QWidget* parent, const QString& name, QFileDialog::AcceptMode mode) {
  auto* dialog = new HexFileDialog(parent);
  dialog->setObjectName(name);
  // Qt's own dialog on every platform: the GTK one refuses to confirm a file
  // that does not exist and matches "*.HEX" case-sensitively, and both are
  // behaviours the commands rely on.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setIconProvider(&(new ImageFileTypesHolder(dialog))->types);
  dialog->setAcceptMode(mode);
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilter(QStringLiteral("インテルHEXファイル(*.HEX)"));
  // Files named .hex and .HEX are the same kind of file on every system.
  dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
  dialog->setDefaultSuffix(QStringLiteral("HEX"));
  if (mode == QFileDialog::AcceptSave) dialog->setOption(QFileDialog::DontConfirmOverwrite);
  return dialog;
}

// The two dialogs as the window holds them between uses: watching nothing
// (Qt's dialog lists the working folder as soon as it is made).
QFileDialog* MakeIdleHexDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  HexFileDialog* dialog = MakeHexDialog(parent, QString::fromLatin1(name), mode);
  dialog->StopWatching();
  return dialog;
}

// A new dialog in the place of `old`, which is deleted, with what the user
// made of it: the folder, its history, the side bar, the columns and the
// view, and its size once it has been shown.
QFileDialog* RenewedDialog(QFileDialog* old) {
  HexFileDialog* dialog = MakeHexDialog(old->parentWidget(), old->objectName(), old->acceptMode());
  dialog->restoreState(old->saveState());
  if (const auto* used = dynamic_cast<const HexFileDialog*>(old); used != nullptr && used->WasShown())
    dialog->restoreGeometry(old->saveGeometry());
  delete old;
  return dialog;
}

// Styles such as Fusion open a drop-down list at its full length and ignore
// maxVisibleItems; this keeps the style's look but opens a list of that many
// items. (The style-sheet way to say the same loses the font's fallbacks.)
class ListPopupStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_ComboBox_Popup) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

std::filesystem::path FileSystemPath(const QString& fileName) {
  return QFileInfo(fileName).filesystemFilePath();
}

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }
QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Opens COM(index + 1), or tells the user why it cannot be opened.
bool OpenChosenPort(int index) {
  serial::OpenError why;
  if (OpenPort(index, &why)) return true;
  // The description names EEP25_COMn only for the ten ports of the selector.
  const int portNumber = index >= 0 && index < 10 ? index + 1 : 0;
  ShowMessage(Text(messages::kPortOpenFailed), Text(messages::DescribeOpenError(why, portNumber)));
  return false;
}

// Tells the user that a transaction on COM(index + 1) failed or the chip
// never finished its write, and why; the port is already closed.
void ShowLinkFailure(LinkResult result, const LinkFailure& failure, int index) {
  // The port as it is mapped now, for the hint about its line speed.
  messages::ChosenPort port;
  port.number = index + 1;
  const ports::ResolvedName resolved = ports::Resolve(ports::ComPortPath(port.number));
  port.device = resolved.name;
  port.backend = resolved.backend;
  port.network = resolved.network;
  ShowMessage(Text(messages::LinkFailureText(result, failure.fault)), Text(messages::DescribeLinkFailure(failure, port)));
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Form1"));
  Ui::TForm1 form;
  form.setupUi(this);
  Panel1 = form.Panel1;
  MainMenu1 = form.MainMenu1;
  File1 = form.File1;
  mnOpen = form.mnOpen;
  Tool2 = form.Tool2;
  mnSave = form.mnSave;
  mnExit = form.mnExit;
  mnRead = form.mnRead;
  mnWrite = form.mnWrite;
  mnCompare = form.mnCompare;
  ProgressBar1 = form.ProgressBar1;
  Memo1 = form.Memo1;
  OpenDialog1 = MakeIdleHexDialog(this, "OpenDialog1", QFileDialog::AcceptOpen);
  SaveDialog1 = MakeIdleHexDialog(this, "SaveDialog1", QFileDialog::AcceptSave);
  cbPort = form.cbPort;
  mnBufClear = form.mnBufClear;
  mnPortMap = form.mnPortMap;
  mnProduction = form.mnProduction;

  auto* portStyle = new ListPopupStyle;
  portStyle->setParent(cbPort);  // a widget does not own its style
  cbPort->setStyle(portStyle);

  setFont(WindowFont());
  Memo1->setFont(MemoFont());
  // A drop-down menu is a window of its own, and fonts are not handed on to
  // windows: without this the menus are drawn in the system's font.
  File1->setFont(font());
  Tool2->setFont(font());

  // The menu bar's height depends on the style and the font, so the window's
  // height follows from it rather than from the form description.
  resize(kClientWidth, kClientHeight + MainMenu1->heightForWidth(kClientWidth));
  move(kLeft, kTop);

  const auto handle = [this](QAction* item, void (TForm1::*handler)()) {
    ConnectHandler(item, this, [this, handler] {
      ActivateOnce();
      (this->*handler)();
    });
  };
  handle(mnOpen, &TForm1::mnOpenClick);
  handle(mnSave, &TForm1::mnSaveClick);
  handle(mnExit, &TForm1::mnExitClick);
  handle(mnRead, &TForm1::mnReadClick);
  handle(mnCompare, &TForm1::mnCompareClick);
  handle(mnWrite, &TForm1::mnWriteClick);
  handle(mnBufClear, &TForm1::mnBufClearClick);
  handle(mnPortMap, &TForm1::mnPortMapClick);
  connect(cbPort, &QComboBox::currentIndexChanged, this, [this] { ShowPortMapping(); });
  handle(mnProduction, &TForm1::mnProductionClick);

  if (Form1 == nullptr) Form1 = this;
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) ActivateOnce();
  return QMainWindow::event(event);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing ends the application, and a write left half-way leaves the chip
  // holding parts of two images; so the window stays until the write is done.
  if (writeInProgress_) {
    closeAfterWrite_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Without a window manager (Xvfb alone, the offscreen platform) the window
  // may never be activated; the start-up must still run before any command.
  if (!activated_) QTimer::singleShot(0, this, [this] { ActivateOnce(); });
}

void TForm1::ActivateOnce() {
  if (activated_) return;
  activated_ = true;
  RunHandler([this] { FormActivate(); });
}

void TForm1::FormActivate() {
  cbPort->setCurrentIndex(2);  // COM3
  ClearBuffer();
  ShowBuffer(this);
  cbPort->setFocus();
}

bool TForm1::ChooseFile(QFileDialog*& dialog, QString& lastPath) {
  dialog = RenewedDialog(dialog);
  // Propose the last confirmed path even after a cancel in which the user had
  // typed or browsed elsewhere. selectFile() ignores an empty name, so before
  // the first confirmation the name field of Qt's dialog is emptied directly.
  if (!lastPath.isEmpty()) {
    dialog->selectFile(lastPath);
  } else if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
    name->clear();
  }
  const int answer = dialog->exec();
  // Without a window manager nothing gives the activation back when a
  // dialog closes, and the keys of the next command would go nowhere.
  if (QApplication::activeWindow() == nullptr && dialog->parentWidget() != nullptr)
    dialog->parentWidget()->window()->activateWindow();
  if (answer != QDialog::Accepted) return false;
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty() || files.first().isEmpty()) return false;
  lastPath = files.first();
  return true;
}

void TForm1::mnOpenClick() {
  if (writeInProgress_) {
    ShowMessage(Text(messages::kBufferLockedDuringWrite));
    return;
  }
  if (!ChooseFile(OpenDialog1, openPath_)) return;
  HexLoadReport report;
  if (OpenImageFile(FileSystemPath(openPath_), ImageBuffer, &report)) {
    ShowBuffer(this);
  } else {
    ShowMessage(Text(messages::kFileReadFailed), QStringLiteral("ファイル: ") + QDir::toNativeSeparators(openPath_) +
                                                     QLatin1Char('\n') + Text(messages::DescribeHexLoad(report)));
  }
}

void TForm1::mnSaveClick() {
  if (!ChooseFile(SaveDialog1, savePath_)) return;
  HexSaveReport report;
  if (!SaveImageFile(FileSystemPath(savePath_), ImageBuffer, &report)) {
    ShowMessage(Text(messages::kFileWriteFailed), QStringLiteral("ファイル: ") + QDir::toNativeSeparators(savePath_) +
                                                      QLatin1Char('\n') + Text(messages::DescribeHexSave(report)));
  }
}

void TForm1::mnExitClick() { close(); }

void TForm1::mnReadClick() {
  const int index = cbPort->currentIndex();
  if (!OpenChosenPort(index)) return;
  // ReadChip hands over the 256 bytes only when every block arrived, so a
  // read that fails half-way leaves the image and its listing as they were.
  const LinkResult result = ReadChip(*PortHandle, ImageBuffer);
  const LinkFailure failure = PortHandle->LastFailure();
  ClosePort();
  if (result != LinkResult::Ok) {
    ShowLinkFailure(result, failure, index);
    return;
  }
  ShowBuffer(this);
}

void TForm1::mnCompareClick() {
  const int index = cbPort->currentIndex();
  if (!OpenChosenPort(index)) return;
  const CompareResult result = CompareChip(*PortHandle, ImageBuffer);
  const LinkFailure failure = PortHandle->LastFailure();
  ClosePort();
  // A chip that could not be read to the end has not been found different.
  if (result.link != LinkResult::Ok) {
    ShowLinkFailure(result.link, failure, index);
    return;
  }
  if (result.equal) {
    ShowMessage(Text(messages::kDataMatched));
    return;
  }
  ShowMessage(Text(messages::kDataMismatched),
              Text(messages::DescribeMismatch(result.address, result.chipByte, result.imageByte)));
}

void TForm1::mnWriteClick() {
  // The port the write runs on, even when another is chosen during it.
  const int index = cbPort->currentIndex();
  if (!OpenChosenPort(index)) return;
  ProgressBar1->setValue(0);
  ProgressBar1->setMaximum(ImageSize);
  writeInProgress_ = true;
  // Between blocks the window repaints and takes the user's commands; they
  // run here, inside the write, to their end before the next block.
  LinkResult result = WriteChip(*PortHandle, ImageBuffer, [this](int written) {
    ProgressBar1->setValue(written);
    QCoreApplication::processEvents();
  });
  // A chip whose write protection is on, or no chip at all, takes every
  // block without complaint; only reading it back tells. The bar stays at
  // its end meanwhile, and no events run, so the image cannot change.
  VerifyResult check;
  if (result == LinkResult::Ok) {
    check = VerifyChip(*PortHandle, ImageBuffer);
    result = check.link;
  }
  const LinkFailure failure = PortHandle->LastFailure();
  ClosePort();
  ProgressBar1->setValue(0);
  writeInProgress_ = false;
  if (result != LinkResult::Ok) {
    ShowLinkFailure(result, failure, index);
  } else if (!check.equal()) {
    ShowMessage(Text(messages::kDataMismatched),
                Text(messages::DescribeWriteMismatch(check.differing, check.address, check.chipByte,
                                                     check.imageByte)));
  }
  if (closeAfterWrite_) {
    closeAfterWrite_ = false;
    close();
  }
}

void TForm1::mnBufClearClick() {
  if (writeInProgress_) {
    ShowMessage(Text(messages::kBufferLockedDuringWrite));
    return;
  }
  ClearBuffer();
  ShowBuffer(this);
}

void TForm1::mnPortMapClick() {
  // Opened during a write too (the write lets events through): the
  // programmer in use is then not opened and closed again to be listed.
  TPortMapDialog dialog(this, ports::FindProgrammersNow(PortHandle != nullptr));
  dialog.setFont(font());
  dialog.exec();
  ShowPortMapping();
}

void TForm1::ShowPortMapping() {
  const int index = cbPort->currentIndex();
  cbPort->setToolTip(index >= 0 ? PortToolTip(index + 1) : QString());
}

// The production run's window of its own (ui/production_window.h).
void TForm1::mnProductionClick() { ChooseAndOpenProductionWindow(this); }

void ShowBuffer(TForm1* form) {
  QStringList lines;
  for (const std::string& line : FormatListing(ImageBuffer)) lines << QString::fromStdString(line);
  // Joined without a final line break, so the memo holds exactly 16 lines.
  form->Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}
