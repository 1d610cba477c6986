// The open, save and clear commands of the window, their file dialogs, and
// the plain helpers under them.
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <memory>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include "image/hex_file.h"
#include "image/image.h"
#include "modal_driver.h"
#include "window_probe.h"
#include "test_main.h"
#include "ui/Unit1.h"
#include "ui/image_buffer.h"
#include "ui/image_file.h"

namespace {

using window_probe::CurrentImage;
using window_probe::ErasedLine;
using window_probe::ErasedListing;
using window_probe::Image;
using window_probe::MemoLines;
using window_probe::SetImage;

const QString kReadFailed = QStringLiteral("ファイルの読み込みに失敗しました。");
const QString kWriteFailed = QStringLiteral("ファイルの書き込みに失敗しました。");

// One data record of 16 bytes at 0x10, then the end record.
const char kRecordAt10[] =
    ":10001000DEADBEEF000102037F800A0BC0FF10209F\r\n"
    ":00000001FF\r\n";
const char kRecordAt10Line[] = "0010: DE AD BE EF 00 01 02 03 7F 80 0A 0B C0 FF 10 20 ";
// The same record with its checksum one off.
const char kBadChecksum[] =
    ":10001000DEADBEEF000102037F800A0BC0FF10209E\r\n"
    ":00000001FF\r\n";
// A good record at 0x00, then a faulty one: the loader has stored the first
// (and the second) before it reports the failure.
const char kSecondRecordBad[] =
    ":10000000303132333435363738393A3B3C3D3E3F78\r\n"
    ":10001000DEADBEEF000102037F800A0BC0FF10209E\r\n"
    ":00000001FF\r\n";
// A record that ends before the 16 bytes its count announces.
const char kDamagedRecord[] =
    ":10000000303132333435363738393A3B3C3D3E3F78\r\n"
    ":10001000DEADBEEF\r\n"
    ":00000001FF\r\n";

// Files that hold no record for the image: a Shift-JIS text named .hex
// ("テキスト"), and one whose only data lies past 0xFF.
const char kShiftJisText[] = "\x83\x65\x83\x4C\x83\x58\x83\x67\r\n";
const char kOnlyPastTheImage[] =
    ":10010000DEADBEEF000102037F800A0BC0FF1020AE\r\n"
    ":00000001FF\r\n";
// The record at 0x10 with "ZZ" for its first data byte.
const char kNotHexDigit[] =
    ":10001000ZZADBEEF000102037F800A0BC0FF10209F\r\n"
    ":00000001FF\r\n";

// An image that is neither erased nor what any fixture holds, with one erased
// row so that a save has a row to leave out.
Image Pattern() {
  Image image;
  for (int i = 0; i < ImageSize; ++i) image[i] = static_cast<std::uint8_t>(0x33 + 7 * i);
  std::fill(image.begin() + 0x80, image.begin() + 0x90, ErasedByte);
  return image;
}

// What opening kRecordAt10 makes of any image.
Image RecordAt10Image() {
  static constexpr std::uint8_t kData[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02, 0x03,
                                             0x7F, 0x80, 0x0A, 0x0B, 0xC0, 0xFF, 0x10, 0x20};
  Image image;
  image.fill(ErasedByte);
  std::copy(std::begin(kData), std::end(kData), image.begin() + 0x10);
  return image;
}

bool WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::filesystem::path FsPath(const QString& path) { return QFileInfo(path).filesystemFilePath(); }

// Loads a saved file into an erased image, as the open command loads one;
// LoadHexFile's result.
int LoadedBack(const QString& path, Image& back) {
  back.fill(ErasedByte);
  return LoadHexFile(FsPath(path), back.data(), ImageSize);
}

}  // namespace

class FileCommandsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<QTemporaryDir> dir_;
  QString listingBefore_;

  QString Path(const QString& name) const { return dir_->filePath(name); }

  // The state every command starts from: an image with data, listed.
  void CheckUnchanged() {
    QCOMPARE(CurrentImage(), Pattern());
    QCOMPARE(form_->Memo1->toPlainText(), listingBefore_);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    form_ = std::make_unique<TForm1>();
    QVERIFY(window_probe::ShowStarted(*form_));
    QCOMPARE(form_->cbPort->currentIndex(), 2);
    SetImage(Pattern());
    ShowBuffer(form_.get());
    listingBefore_ = form_->Memo1->toPlainText();
  }
  void cleanup() {
    form_.reset();
    dir_.reset();
  }

  // --- the plain helpers -------------------------------------------------

  void openImageFile_data() {
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<bool>("loads");
    QTest::addColumn<int>("cause");
    QTest::newRow("one record") << QByteArray(kRecordAt10) << true
                                << int(HexLoadReport::Cause::None);
    QTest::newRow("no file") << QByteArray() << false << int(HexLoadReport::Cause::CannotOpen);
    QTest::newRow("bad checksum") << QByteArray(kBadChecksum) << false
                                  << int(HexLoadReport::Cause::BadChecksum);
    QTest::newRow("second record bad") << QByteArray(kSecondRecordBad) << false
                                       << int(HexLoadReport::Cause::BadChecksum);
    QTest::newRow("damaged record") << QByteArray(kDamagedRecord) << false
                                    << int(HexLoadReport::Cause::DamagedRecord);
    QTest::newRow("not a hex digit") << QByteArray(kNotHexDigit) << false
                                     << int(HexLoadReport::Cause::NotHexDigit);
    QTest::newRow("no record") << QByteArray(kShiftJisText) << false << int(HexLoadReport::Cause::NoRecords);
    QTest::newRow("only data past the image") << QByteArray(kOnlyPastTheImage) << false
                                              << int(HexLoadReport::Cause::NothingInBuffer);
  }
  void openImageFile() {
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QFETCH(int, cause);
    const QString path = Path(QStringLiteral("fixture.HEX"));
    if (!content.isEmpty()) QVERIFY(WriteFile(path, content));
    Image image = Pattern();
    HexLoadReport report;
    QCOMPARE(OpenImageFile(FsPath(path), image, &report), loads);
    QCOMPARE(int(report.cause), cause);
    if (loads) {
      QCOMPARE(image, RecordAt10Image());
    } else {
      QCOMPARE(image, Pattern());
    }
  }

  void saveImageFileReadsBack() {
    const QString path = Path(QStringLiteral("saved.HEX"));
    QVERIFY(SaveImageFile(FsPath(path), Pattern()));
    Image back;
    QCOMPARE(LoadedBack(path, back), 1);
    QCOMPARE(back, Pattern());
  }

  // --- open ----------------------------------------------------------------

  void openCancelled() {
    ModalDriver driver;
    driver.CancelFileDialog();
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    CheckUnchanged();
  }

  void openOneRecordAt10() {
    const QString path = Path(QStringLiteral("record10.HEX"));
    QVERIFY(WriteFile(path, kRecordAt10));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());

    QStringList expected = ErasedListing();
    expected[1] = QString::fromLatin1(kRecordAt10Line);
    QCOMPARE(MemoLines(*form_), expected);
    QCOMPARE(CurrentImage(), RecordAt10Image());
  }

  void openFails_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::newRow("no such file") << QStringLiteral("missing.HEX") << QByteArray();
    QTest::newRow("no such folder") << QStringLiteral("no-folder/missing.HEX") << QByteArray();
    QTest::newRow("bad checksum") << QStringLiteral("bad.HEX") << QByteArray(kBadChecksum);
    QTest::newRow("second record bad") << QStringLiteral("half.HEX") << QByteArray(kSecondRecordBad);
    QTest::newRow("damaged record") << QStringLiteral("short.HEX") << QByteArray(kDamagedRecord);
  }
  void openFails() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    const QString path = Path(name);
    if (!content.isEmpty()) QVERIFY(WriteFile(path, content));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kReadFailed);
    QCOMPARE(driver.boxes().first().icon, QMessageBox::NoIcon);
    CheckUnchanged();
    QCOMPARE(form_->cbPort->currentIndex(), 2);
  }

  // A file that the reader finds nothing in for the image would load as an
  // erased image, and a write then erases the chip: the open fails and says
  // why, the image and the listing as they were.
  void openRefusesWhatGivesNothing_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("why");
    QTest::newRow("empty file") << QByteArray("") << QStringLiteral("レコードが 1 つもありません");
    QTest::newRow("Shift-JIS text") << QByteArray(kShiftJisText) << QStringLiteral("レコードが 1 つもありません");
    QTest::newRow("only data past 0xFF") << QByteArray(kOnlyPastTheImage)
                                         << QStringLiteral("256 バイトのイメージの外にあります（アドレス 0x0100～0x010F）");
    QTest::newRow("ZZ in a record") << QByteArray(kNotHexDigit)
                                    << QStringLiteral("1 行目: 16 進数の数字（0～9、A～F）ではない文字があります");
  }
  void openRefusesWhatGivesNothing() {
    QFETCH(QByteArray, content);
    QFETCH(QString, why);
    const QString path = Path(QStringLiteral("nothing.HEX"));
    QVERIFY(WriteFile(path, content));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kReadFailed);
    QVERIFY2(driver.boxes().first().informativeText.contains(why), qPrintable(driver.boxes().first().informativeText));
    CheckUnchanged();
  }

  // What an erased image is saved as opens as one, without a word.
  void openEndRecordAloneErases() {
    const QString path = Path(QStringLiteral("erased.HEX"));
    QVERIFY(WriteFile(path, ":00000001FF\r\n"));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(MemoLines(*form_), ErasedListing());
  }

  // --- save ----------------------------------------------------------------

  void saveReadsBack_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("replaces a file without asking") << true;
  }
  void saveReadsBack() {
    QFETCH(bool, existing);
    const QString path = Path(QStringLiteral("image.HEX"));
    if (existing) QVERIFY(WriteFile(path, kRecordAt10));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    form_->mnSave->trigger();
    QVERIFY2(driver.ok(), driver.Failure());  // also: no question before replacing
    QVERIFY(driver.boxes().isEmpty());
    Image back;
    QCOMPARE(LoadedBack(path, back), 1);
    QCOMPARE(back, Pattern());
    CheckUnchanged();
  }

  void saveOntoReadOnlyFile() {
    const QString path = Path(QStringLiteral("locked.HEX"));
    QVERIFY(WriteFile(path, kRecordAt10));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    form_->mnSave->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kWriteFailed);
    QCOMPARE(ReadFile(path), QByteArray(kRecordAt10));
    CheckUnchanged();
  }

  void saveIntoMissingFolder() {
    const QString path = Path(QStringLiteral("no-folder/image.HEX"));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    form_->mnSave->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, kWriteFailed);
    QVERIFY(!QFile::exists(path));
    CheckUnchanged();
  }

  // --- what is no plain file --------------------------------------------------

  // A device that never ends and a FIFO nobody writes would freeze the
  // window; both must fail at once with the message. Reached through names
  // the dialogs take as they are (a name ending in .HEX).
  void notRegularFiles_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("kind");
    QTest::newRow("open /dev/zero") << false << QStringLiteral("/dev/zero");
    QTest::newRow("open a FIFO without writer") << false << QStringLiteral("fifo");
    QTest::newRow("save onto /dev/null") << true << QStringLiteral("/dev/null");
    QTest::newRow("save into a FIFO without reader") << true << QStringLiteral("fifo");
  }
  void notRegularFiles() {
#ifdef Q_OS_WIN
    QSKIP("devices and FIFOs of this kind are POSIX ones");
#else
    QFETCH(bool, save);
    QFETCH(QString, kind);
    const QString path = Path(QStringLiteral("special.HEX"));
    if (kind == QLatin1String("fifo")) {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
      QVERIFY(QFile::link(kind, path));
    }
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    driver.AnswerMessageBox();
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(driver.boxes().size(), 1);
    QCOMPARE(driver.boxes().first().text, save ? kWriteFailed : kReadFailed);
    QVERIFY2(driver.boxes().first().informativeText.contains(QStringLiteral("通常のファイルではありません")),
             qPrintable(driver.boxes().first().informativeText));
    CheckUnchanged();
    const QFileInfo target(kind == QLatin1String("fifo") ? path : kind);
    QVERIFY(!target.isFile());  // still the device or the FIFO, not a file saved over it
#endif
  }

  // The window shows what the reader loaded from a file that eep25-cli
  // would warn about: a byte-order mark hides the first record.
  void openKeepsWhatTheReaderLoaded() {
    const QString path = Path(QStringLiteral("bom.HEX"));
    QVERIFY(WriteFile(path, QByteArray("\xEF\xBB\xBF:10000000303132333435363738393A3B3C3D3E3F78\r\n") +
                                QByteArray(kRecordAt10)));
    ModalDriver driver;
    driver.AcceptFileDialog(path);
    form_->mnOpen->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(driver.boxes().isEmpty());
    QCOMPARE(CurrentImage(), RecordAt10Image());
  }

  // --- both dialogs ----------------------------------------------------------

  void nameWithoutExtensionGetsHex_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("open") << false;
    QTest::newRow("save") << true;
  }
  void nameWithoutExtensionGetsHex() {
    QFETCH(bool, save);
    const QString typed = Path(QStringLiteral("image"));
    const QString completed = Path(QStringLiteral("image.HEX"));
    if (!save) QVERIFY(WriteFile(completed, kRecordAt10));
    ModalDriver driver;
    driver.AcceptFileDialog(typed);
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());  // no failure box either
    QVERIFY(!QFile::exists(typed));
    if (save) {
      Image back;
      QCOMPARE(LoadedBack(completed, back), 1);
      QCOMPARE(back, Pattern());
    } else {
      QCOMPARE(MemoLines(*form_)[1], QString::fromLatin1(kRecordAt10Line));
    }
  }

  void eachDialogProposesItsLastPath() {
    const QString a = Path(QStringLiteral("a.HEX"));
    const QString b = Path(QStringLiteral("b.HEX"));
    QVERIFY(WriteFile(a, kRecordAt10));
    const auto typeThenCancel = [this](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(Path("other.HEX"));
      dialog->reject();
      return {};
    };
    ModalDriver driver;
    driver.Answer(typeThenCancel);  // open: a name typed, then cancelled
    form_->mnOpen->trigger();
    driver.CancelFileDialog();  // open: still nothing confirmed
    form_->mnOpen->trigger();
    driver.AcceptFileDialog(a);  // open
    form_->mnOpen->trigger();
    driver.AcceptFileDialog(b);  // save
    form_->mnSave->trigger();
    driver.CancelFileDialog();  // open, cancelled
    form_->mnOpen->trigger();
    driver.Answer(typeThenCancel);  // open: another name typed, then cancelled
    form_->mnOpen->trigger();
    driver.CancelFileDialog();  // open
    form_->mnOpen->trigger();
    driver.CancelFileDialog();  // save
    form_->mnSave->trigger();
    QVERIFY2(driver.ok(), driver.Failure());

    const QList<ModalDriver::Dialog>& seen = driver.dialogs();
    QCOMPARE(seen.size(), 6);  // the custom answers record nothing
    const QString open = QStringLiteral("OpenDialog1");
    const QString save = QStringLiteral("SaveDialog1");
    const struct {
      QString dialog;
      QString proposed;
    } expected[] = {{open, QString()}, {open, QString()}, {save, QString()},
                    {open, a},         {open, a},         {save, b}};
    for (int i = 0; i < seen.size(); ++i) {
      QCOMPARE(seen[i].objectName, expected[i].dialog);
      QCOMPARE(QDir::cleanPath(seen[i].proposedPath), QDir::cleanPath(expected[i].proposed));
    }
  }

  // A closed dialog watches no folder, so a file that came since its last
  // use must still be in the list when it is shown again.
  void dialogListsWhatCameSinceItsLastUse_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("OpenDialog1") << false;
    QTest::newRow("SaveDialog1") << true;
  }
  void dialogListsWhatCameSinceItsLastUse() {
    QFETCH(bool, save);
    QVERIFY(WriteFile(Path(QStringLiteral("first.HEX")), kRecordAt10));
    QList<int> rows;
    const auto listThenCancel = [this, &rows](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      dialog->setDirectory(dir_->path());
      auto* model = dialog->findChild<QFileSystemModel*>();
      if (model == nullptr) return QStringLiteral("no file system model");
      const int expected = rows.size() + 1;
      // The model reads the folder on a thread of its own.
      QTest::qWaitFor([&] { return model->rowCount(model->index(dir_->path())) >= expected; });
      rows << model->rowCount(model->index(dir_->path()));
      dialog->reject();
      return {};
    };
    QAction* item = save ? form_->mnSave : form_->mnOpen;
    ModalDriver driver;
    driver.Answer(listThenCancel);
    item->trigger();
    QVERIFY(WriteFile(Path(QStringLiteral("second.HEX")), kRecordAt10));
    driver.Answer(listThenCancel);
    item->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(rows, (QList<int>{1, 2}));
  }

  void dialogSettings_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("OpenDialog1") << false;
    QTest::newRow("SaveDialog1") << true;
  }
  void dialogSettings() {
    QFETCH(bool, save);
    QFileDialog* dialog = save ? form_->SaveDialog1 : form_->OpenDialog1;
    QCOMPARE(dialog->acceptMode(), save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);  // one file, need not exist
    QCOMPARE(dialog->nameFilters(), QStringList{QStringLiteral("インテルHEXファイル(*.HEX)")});
    QCOMPARE(dialog->defaultSuffix(), QStringLiteral("HEX"));
    if (save) QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(!dialog->testOption(QFileDialog::ReadOnly));
    QVERIFY(dialog->isSizeGripEnabled());

    // What the dialog lists: .hex in either case, nothing else.
    for (const char* name : {"lower.hex", "UPPER.HEX", "Mixed.Hex", "notes.txt", "image.hex.bak"})
      QVERIFY(WriteFile(Path(QString::fromLatin1(name)), kRecordAt10));
    QStringList listed;
    ModalDriver driver;
    driver.Answer([this, &listed](QWidget* w) -> QString {
      auto* shown = qobject_cast<QFileDialog*>(w);
      if (shown == nullptr) return QStringLiteral("no file dialog");
      shown->setDirectory(dir_->path());
      auto* model = shown->findChild<QFileSystemModel*>();
      if (model == nullptr) return QStringLiteral("no file system model");
      const QModelIndex root = model->index(dir_->path());
      // The model reads the folder on a thread of its own.
      if (!QTest::qWaitFor([&] { return model->rowCount(root) >= 3; }))
        return QStringLiteral("the folder was not listed");
      for (int row = 0; row < model->rowCount(root); ++row)
        listed << model->index(row, 0, root).data().toString();
      shown->reject();
      return {};
    });
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    listed.sort();
    QCOMPARE(listed, (QStringList{"Mixed.Hex", "UPPER.HEX", "lower.hex"}));
  }

  // Qt's own dialog, in Japanese like the rest of the window whatever the
  // locale the test runs in.
  void dialogSpeaksJapanese_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("confirm");  // the Open or Save button
    QTest::newRow("OpenDialog1") << false << QStringLiteral("開く(&O)");
    QTest::newRow("SaveDialog1") << true << QStringLiteral("保存(&S)");
  }
  void dialogSpeaksJapanese() {
    QFETCH(bool, save);
    QFETCH(QString, confirm);
    QString cancel, accept, nameLabel, typeLabel;
    ModalDriver driver;
    driver.Answer([&](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
      if (buttons == nullptr) return QStringLiteral("no button box");
      if (QPushButton* b = buttons->button(QDialogButtonBox::Cancel)) cancel = b->text();
      if (QPushButton* b = buttons->button(save ? QDialogButtonBox::Save : QDialogButtonBox::Open)) accept = b->text();
      if (auto* l = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel"))) nameLabel = l->text();
      if (auto* l = dialog->findChild<QLabel*>(QStringLiteral("fileTypeLabel"))) typeLabel = l->text();
      dialog->reject();
      return {};
    });
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(cancel, QStringLiteral("キャンセル"));
    QCOMPARE(accept, confirm);
    QCOMPARE(nameLabel, QStringLiteral("ファイル名(&N):"));
    QCOMPARE(typeLabel, QStringLiteral("ファイルの種類:"));
  }

  // The list of files in Japanese too: sizes and dates in the Japanese
  // locale, the kinds from Qt's catalogue, and every column and the side bar
  // as wide as what they hold.
  void dialogListsInJapanese_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("OpenDialog1") << false;
    QTest::newRow("SaveDialog1") << true;
  }
  void dialogListsInJapanese() {
    QFETCH(bool, save);
    QVERIFY(WriteFile(Path(QStringLiteral("sample.HEX")), QByteArray(58, 'x')));
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("images")));
    const QDateTime modified = QFileInfo(Path(QStringLiteral("sample.HEX"))).lastModified();
    QStringList file, folder;  // the texts of each row's columns
    QList<int> widths, needed;  // of the columns but the name, and what their texts need
    int placesWidth = 0, placesNeeded = 0;
    ModalDriver driver;
    driver.Answer([&](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      dialog->setDirectory(dir_->path());
      auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      auto* places = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
      if (list == nullptr || places == nullptr) return QStringLiteral("no list or no side bar");
      QAbstractItemModel* model = list->model();
      // The model reads the folder on a thread of its own.
      if (!QTest::qWaitFor([&] { return model->rowCount(list->rootIndex()) == 2; }))
        return QStringLiteral("the folder was not listed");
      for (int row = 0; row < 2; ++row) {
        QStringList texts;
        for (int column = 0; column < model->columnCount(list->rootIndex()); ++column)
          texts << model->index(row, column, list->rootIndex()).data().toString();
        (texts.first() == QStringLiteral("images") ? folder : file) = texts;
      }
      QTest::qWait(50);  // the header's sizes follow the rows on the next layout
      for (int column = 1; column < list->header()->count(); ++column) {
        widths << list->header()->sectionSize(column);
        needed << std::max(static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column),
                           list->header()->sectionSizeHint(column));
      }
      placesWidth = places->viewport()->width();
      placesNeeded = places->sizeHintForColumn(0);
      dialog->reject();
      return {};
    });
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QCOMPARE(file.size(), 4);
    QCOMPARE(file.at(0), QStringLiteral("sample.HEX"));
    QCOMPARE(file.at(1), QStringLiteral("58 バイト"));
    QCOMPARE(file.at(2), QStringLiteral("インテル HEX ファイル"));  // not Qt's "平文テキストドキュメント"
    QCOMPARE(file.at(3), QLocale(QLocale::Japanese, QLocale::Japan).toString(modified, QLocale::ShortFormat));
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}$")).match(file.at(3)).hasMatch(),
             qPrintable(file.at(3)));
    QCOMPARE(folder.size(), 4);
    QCOMPARE(folder.at(1), QString());  // a folder has no size
    // Qt calls a folder "File Folder" on Windows and "Folder" elsewhere.
    QVERIFY2((QStringList{QStringLiteral("フォルダ"), QStringLiteral("ファイルフォルダ")}.contains(folder.at(2))),
             qPrintable(folder.at(2)));
    QVERIFY(!folder.at(3).isEmpty());
    for (int i = 0; i < widths.size(); ++i)
      QVERIFY2(widths[i] >= needed[i], qPrintable(QStringLiteral("column %1: %2 pixels for %3")
                                                      .arg(i + 1).arg(widths[i]).arg(needed[i])));
    QVERIFY2(placesWidth >= placesNeeded, qPrintable(QStringLiteral("side bar %1 for %2").arg(placesWidth).arg(placesNeeded)));
  }

  // The name-completion list that typing opens under the name field is a
  // window of its own: it must not outlive the dialog, or it stays over the
  // main window and takes the next key.
  void completionListClosesWithTheDialog_data() {
    QTest::addColumn<bool>("save");
    QTest::newRow("OpenDialog1") << false;
    QTest::newRow("SaveDialog1") << true;
  }
  void completionListClosesWithTheDialog() {
#ifdef Q_OS_WIN
    // Windows itself makes the main window active again when the list and
    // the dialog close; Qt's offscreen platform activates the list when it
    // opens but plays no system that hands the activation back.
    // tools/windows-window-check.sh runs this case on the windows platform.
    if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
      QSKIP("on Windows the system hands the activation back, which the offscreen platform does not play");
#endif
    QFETCH(bool, save);
    QVERIFY(WriteFile(Path(QStringLiteral("existing.HEX")), kRecordAt10));
    QVERIFY(WriteFile(Path(QStringLiteral("existing2.HEX")), kRecordAt10));
    QPointer<QWidget> list;
    bool listShown = false;
    ModalDriver driver;
    driver.Answer([this, &list, &listShown](QWidget* w) -> QString {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (dialog == nullptr) return QStringLiteral("no file dialog");
      dialog->setDirectory(dir_->path());
      auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (edit == nullptr || edit->completer() == nullptr) return QStringLiteral("no name field with completion");
      QApplication::setActiveWindow(dialog);
      if (!QTest::qWaitForWindowActive(dialog)) return QStringLiteral("the dialog never became active");
      edit->setFocus();
      // The model reads the folder on a thread of its own; the list can
      // only offer the names once it has them.
      auto* model = dialog->findChild<QFileSystemModel*>();
      if (model == nullptr) return QStringLiteral("no file system model");
      const QModelIndex root = model->index(dir_->path());
      if (!QTest::qWaitFor([&] { return model->rowCount(root) >= 2; }))
        return QStringLiteral("the folder was not listed");
      QTest::keyClicks(edit, QStringLiteral("exis"));
      if (!QTest::qWaitFor([&] { return edit->completer()->popup()->isVisible(); }))
        return QStringLiteral("typing opened no completion list");
      listShown = true;
      list = edit->completer()->popup();
      QTest::keyClicks(list, QStringLiteral("ting.HEX"));
      QTest::keyClick(list, Qt::Key_Return);
      return {};
    });
    (save ? form_->mnSave : form_->mnOpen)->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(listShown);
    QCoreApplication::processEvents();
    QVERIFY(list != nullptr);
    QVERIFY(!list->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QTRY_COMPARE(QApplication::activeWindow(), form_.get());  // the keys go to the window again
    if (!save) QCOMPARE(CurrentImage(), RecordAt10Image());  // the name typed was taken
  }

  // --- clear -----------------------------------------------------------------

  void clearErasesAndLists() {
    QTest::keyClicks(form_->Memo1, "typed by the user");
    const Image before = CurrentImage();
    QCOMPARE(before, Pattern());  // typing changes only the text
    ModalDriver driver;           // and clearing asks nothing
    form_->mnBufClear->trigger();
    QVERIFY2(driver.ok(), driver.Failure());
    QVERIFY(std::all_of(std::begin(ImageBuffer), std::end(ImageBuffer),
                        [](std::uint8_t b) { return b == ErasedByte; }));
    QCOMPARE(MemoLines(*form_), ErasedListing());
  }

  void listingStaysSixteenLines() {
    for (int i = 0; i < 3; ++i) ShowBuffer(form_.get());
    QCOMPARE(form_->Memo1->document()->blockCount(), 16);
    form_->mnBufClear->trigger();
    form_->mnBufClear->trigger();
    QCOMPARE(form_->Memo1->document()->blockCount(), 16);
    QCOMPARE(MemoLines(*form_), ErasedListing());
    for (const QString& line : MemoLines(*form_)) QCOMPARE(line.size(), ListingLineLength);
  }
};

EEP25_QTEST_MAIN(FileCommandsTest)
#include "file_commands_test.moc"
