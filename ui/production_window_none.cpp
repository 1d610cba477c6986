// The production window in a build without a store engine
// (store/CMakeLists.txt leaves the store out of a Windows build without
// SQLite): the menu item and eep25 --job say so, and no window opens.
#include <QString>

#include "messages/production_messages.h"
#include "ui/message_box.h"
#include "ui/production_window.h"

ProductionWindow* OpenProductionWindow(const std::filesystem::path& file, std::vector<cli::PortChoice> ports,
                                       BusOpener openBus) {
  (void)file;
  (void)ports;
  (void)openBus;
  ShowMessage(QString::fromUtf8(messages::kNoProductionWindow));
  return nullptr;
}

ProductionWindow* ChooseAndOpenProductionWindow(QWidget* parent, std::vector<cli::PortChoice> ports) {
  (void)parent;
  (void)ports;
  ShowMessage(QString::fromUtf8(messages::kNoProductionWindow));
  return nullptr;
}
