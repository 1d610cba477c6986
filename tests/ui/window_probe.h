// Small readers and setters of the window's state, shared by its tests.
#pragma once

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTextBlock>
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include "image/image.h"
#include "ui/Unit1.h"
#include "ui/image_buffer.h"

namespace window_probe {

using Image = std::array<std::uint8_t, ImageSize>;

// The lines Memo1 shows, one per text block.
inline QStringList MemoLines(const TForm1& form) {
  QStringList lines;
  for (QTextBlock b = form.Memo1->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

// Row `row` of the listing of an erased image, trailing blank included.
inline QString ErasedLine(int row) {
  return QString::asprintf("%04X: ", row * 16) + QStringLiteral("FF ").repeated(16);
}

inline QStringList ErasedListing() {
  QStringList lines;
  for (int row = 0; row < 16; ++row) lines << ErasedLine(row);
  return lines;
}

// Shows the window and lets its start-up activation run; false when the
// window never got on the screen.
inline bool ShowStarted(TForm1& form) {
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) return false;
  QCoreApplication::processEvents();
  return true;
}

inline Image CurrentImage() {
  Image image;
  std::copy(std::begin(ImageBuffer), std::end(ImageBuffer), image.begin());
  return image;
}

inline void SetImage(const Image& image) { std::copy(image.begin(), image.end(), std::begin(ImageBuffer)); }

}  // namespace window_probe
