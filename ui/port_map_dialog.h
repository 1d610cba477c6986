// The "ポートの割り当て" dialog of the tool menu: what each of COM1 to COM10
// stands for, chosen from what is found now (the port itself, the simulator,
// each CH341A and FTDI board on the USB buses) or typed (a serprog
// programmer, a port on another machine, any name EEP25_COMn takes), and
// saved where both programs read it (ports/port_map.h). A port that
// EEP25_COMn maps is shown with that value and cannot be changed here: the
// environment wins over the saved mapping.
//
// The dialog only shows and collects; what it shows and what a save does
// are the free functions below, which tests call directly.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "ports/port_map.h"

class QComboBox;
class QLabel;

// What `name` stands for, as the dialog says it beside COM`number`: the
// port itself for an empty name, the simulator, a programmer found now or
// not found, a serprog programmer, a port on another machine, a local
// device, or a name that cannot be used and why.
QString DescribeMappedName(int number, const QString& name, const std::vector<ports::FoundProgrammer>& found);

// The port selector's tooltip for COM`number`: what it is mapped to now and
// by what (EEP25_COMn, the saved mapping, or nothing).
QString PortToolTip(int number);

// Saves `map` after checking every name in it. False with the reason in
// *problem (a name that cannot be used, naming its port; or the store that
// refused, with where it is and the system's words); nothing is saved then.
bool SavePortMap(const ports::SavedMap& map, QString* problem);

class TPortMapDialog : public QDialog {
  Q_OBJECT

 public:
  // Shows the saved mapping and, for a port EEP25_COMn maps, that value;
  // offers `found` in every port's list.
  TPortMapDialog(QWidget* parent, std::vector<ports::FoundProgrammer> found);

  // The list of COM`number` (1 to 10): editable, its text the name.
  QComboBox* NameBox(int number) const { return boxes_[static_cast<std::size_t>(number - 1)]; }
  // What the name in that list stands for.
  QLabel* Description(int number) const { return descriptions_[static_cast<std::size_t>(number - 1)]; }

  // The mapping as the lists now say, the saved names kept for the ports
  // that EEP25_COMn maps.
  ports::SavedMap Chosen() const;

  // Saves Chosen(); on a failure shows why and stays open.
  void accept() override;

 private:
  std::vector<ports::FoundProgrammer> found_;
  ports::SavedMap saved_;
  std::vector<QComboBox*> boxes_;
  std::vector<QLabel*> descriptions_;
};
