// Renders the window with a sample image into a PNG, for the README:
//   eep25_screenshot OUT.png
// Run on the offscreen platform; tools/screenshot.sh does it.
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <cstring>

#include "image/image.h"
#include "ui/Unit1.h"
#include "ui/application.h"

namespace {

// Some text, a ramp of byte values, and the erased rest.
void FillSampleImage() {
  ClearBuffer();
  const char text[] = "eep25 sample: 256-byte 25-series SPI EEPROM image.";
  std::memcpy(ImageBuffer, text, sizeof text - 1);
  for (int i = 0; i < 0x80; ++i) ImageBuffer[0x40 + i] = static_cast<std::uint8_t>(i * 2);
}

}  // namespace

int main(int argc, char** argv) {
  Application app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return 1;
  QCoreApplication::processEvents();  // the start-up activation
  FillSampleImage();
  ShowBuffer(&form);
  QCoreApplication::processEvents();
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
