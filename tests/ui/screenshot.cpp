// Renders the window with a sample image into a PNG, for the README, and
// Qt's open dialog as the window shows it into a second one:
//   eep25_screenshot WINDOW.png [OPEN_DIALOG.png]
// Run on the offscreen platform; tools/screenshot.sh does it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "ui/Unit1.h"
#include "ui/image_buffer.h"
#include "ui/application.h"

namespace {

// Some text, a ramp of byte values, and the erased rest.
void FillSampleImage() {
  ClearBuffer();
  const char text[] = "eep25 sample: 256-byte 25-series SPI EEPROM image.";
  std::memcpy(ImageBuffer, text, sizeof text - 1);
  for (int i = 0; i < 0x80; ++i) ImageBuffer[0x40 + i] = static_cast<std::uint8_t>(i * 2);
}

bool Save(QWidget& widget, const char* path) {
  if (widget.grab().save(QString::fromLocal8Bit(path), "PNG")) return true;
  std::fprintf(stderr, "cannot write %s\n", path);
  return false;
}

// The open dialog on a folder of a few HEX files and a folder, as the user
// first sees it.
bool SaveOpenDialog(TForm1& form, const char* path) {
  QTemporaryDir dir;
  if (!dir.isValid()) return false;
  const QString folder = dir.filePath(QStringLiteral("eep25-images"));
  QDir().mkpath(folder + QStringLiteral("/old"));
  for (const char* name : {"sample.HEX", "bootloader.hex", "calibration.HEX"}) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(":00000001FF\r\n") != 13) return false;
  }
  QFileDialog* dialog = form.OpenDialog1;
  dialog->setDirectory(folder);
  dialog->resize(720, 400);
  dialog->show();
  if (!QTest::qWaitForWindowExposed(dialog)) return false;
  // The dialog's model lists the folder on a thread of its own.
  auto* model = dialog->findChild<QFileSystemModel*>();
  const bool listed = model != nullptr && QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) == 4; });
  QTest::qWait(50);
  const bool saved = listed && Save(*dialog, path);
  dialog->hide();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  Application app(argc, argv);
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW.png [OPEN_DIALOG.png]\n", argv[0]);
    return 2;
  }
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QCoreApplication::processEvents();  // the start-up activation
  FillSampleImage();
  ShowBuffer(&form);
  QCoreApplication::processEvents();
  if (!Save(form, argv[1])) return 1;
  if (argc == 3 && !SaveOpenDialog(form, argv[2])) return 1;
  return 0;
}
