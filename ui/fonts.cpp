#include "ui/fonts.h"

#include <QFontDatabase>
#include <QStringList>

// The families the window was drawn with on Japanese Windows come first; the
// IPA fonts (Debian's fonts-ipafont-gothic) follow because they were made with
// the same metrics, so the fixed places of the controls still fit the text.
QFont WindowFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
  font.setPixelSize(12);
  return font;
}

// The listing's columns only line up in a fixed-pitch font, so the last resort
// is the system's fixed font rather than whatever the window uses.
QFont MemoFont() {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"),
                    QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
  font.setPixelSize(13);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::Monospace);
  return font;
}
