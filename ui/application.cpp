#include "ui/application.h"

#include <QAction>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>
#include <exception>

#include "ui/message_box.h"

namespace {

// Qt 6 asks for the file dialog's names of kinds ("Folder", "Drive") in the
// context QAbstractFileIconProvider, under which Qt's Japanese catalogue has
// none yet; it has them under QFileDialog, where Qt 5 asked for them. This
// answers the one context from the other. Installed before the catalogue,
// it is asked only for what the catalogue itself does not answer.
class FileKindTexts : public QTranslator {
 public:
  FileKindTexts(const QTranslator* qtTexts, QObject* parent) : QTranslator(parent), qtTexts_(qtTexts) {}

  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    return qtTexts_->translate("QFileDialog", sourceText, disambiguation, n);
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator* qtTexts_;
};

// Must be called inside a catch block.
void ShowCurrentException() {
  try {
    throw;
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowErrorBox(UnknownExceptionText());
  }
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // The desktop entry's icon, in every size it is installed in, for the title
  // bar, the task bar and the boxes. Wayland desktops find the entry, and so
  // the icon, by the name given here.
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 64, 128, 256})
    icon.addFile(QStringLiteral(":/icons/eep25-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  setDesktopFileName(QStringLiteral("eep25"));
  // QSettings of this program keeps its settings with eep25-cli's: the
  // mapping of the ports (ports/port_map.h) is their group "ports".
  setOrganizationName(QStringLiteral("eep25"));

  // Qt's own dialogs, buttons and context menus speak Japanese like the rest
  // of the window, whatever the locale. Debian installs Qt's translations
  // with qt6-translations-l10n; windeployqt puts them in "translations"
  // beside the program, as one catalogue qt_ja.
  // The dates and sizes in the file dialogs follow the default locale (the
  // dialog writes them so; see Unit1.cpp).
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  auto* qtTexts = new QTranslator(this);
  const QStringList folders = {applicationDirPath() + QStringLiteral("/translations"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    if (qtTexts->load(QStringLiteral("qtbase_ja"), folder) || qtTexts->load(QStringLiteral("qt_ja"), folder)) {
      installTranslator(new FileKindTexts(qtTexts, this));
      installTranslator(qtTexts);
      break;
    }
  }
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ShowCurrentException();
    return false;
  }
}

void RunHandler(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    ShowCurrentException();
  }
}

void ConnectHandler(QAction* item, QObject* context, std::function<void()> handler) {
  QObject::connect(item, &QAction::triggered, context,
                   [handler = std::move(handler)] { RunHandler(handler); });
}

QString UnknownExceptionText() { return QStringLiteral("不明な例外が発生しました。"); }
