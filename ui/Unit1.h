// The main window TForm1: the port selector, the progress bar of the device
// write, the listing of ImageBuffer, and the menu whose handlers join the
// device layer and the HEX files.
//
// The controls come from Unit1.ui and carry the same names here and as their
// objectName, so tests can find each one. Form1 points at the one window while
// it exists.
//
// FormActivate runs once per window, before any command: at the first
// activation, or, where nothing ever activates the window (no window manager,
// the offscreen platform), from the event loop right after the first show.
// Every handler reports through ShowMessage (message_box.h); an exception that
// escapes one is shown in the error box and the window goes on.
//
// The device commands open the port chosen in cbPort, run their
// transactions and close it before they show anything. The write reads the
// chip back after its last block and says when the chip does not hold the
// image (a write-protected chip, or none, takes a write silently). It lets the
// window process its events after every block, so the menu stays live:
// another device command then finds the port open and says so, opening a HEX
// file and clearing the buffer are refused so that ImageBuffer does not
// change under the write, and closing the window waits until the write has
// ended and the port is closed.
//
// "ポートの割り当て(P)…" shows the dialog that maps COM1 to COM10
// (ui/port_map_dialog.h); cbPort's tooltip says what the chosen port is
// mapped to.
#pragma once

// The controls' classes, so that every user of the window can reach them.
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QString>

class TForm1 : public QMainWindow {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  QFrame* Panel1;
  QMenuBar* MainMenu1;
  QMenu* File1;
  QAction* mnOpen;
  QMenu* Tool2;
  QAction* mnSave;
  QAction* mnExit;
  QAction* mnRead;
  QAction* mnWrite;
  QAction* mnCompare;
  QProgressBar* ProgressBar1;
  QPlainTextEdit* Memo1;
  QFileDialog* OpenDialog1;
  QFileDialog* SaveDialog1;
  QComboBox* cbPort;
  QAction* mnBufClear;
  QAction* mnPortMap;
  QAction* mnProduction;

 public slots:
  void FormActivate();
  void mnOpenClick();
  void mnSaveClick();
  void mnExitClick();
  void mnReadClick();
  void mnCompareClick();
  void mnWriteClick();
  void mnBufClearClick();
  void mnPortMapClick();
  void mnProductionClick();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Runs FormActivate the first time it is called, and never again.
  void ActivateOnce();
  // cbPort's tooltip: what the chosen port is mapped to now.
  void ShowPortMapping();
  // Shows `dialog` proposing `lastPath`; on confirmation stores the chosen
  // full path in `lastPath` and returns true. A cancel leaves it as it was.
  // `dialog` is first replaced by a new one with the same settings and what
  // the user made of it, which lists the folders as they are now; closed, it
  // watches no folder.
  static bool ChooseFile(QFileDialog*& dialog, QString& lastPath);

  bool activated_ = false;
  // Set by the device write while it sends the image: the commands that would
  // change ImageBuffer under it are held back.
  bool writeInProgress_ = false;
  // The window was asked to close while the write ran; it closes once the
  // write has ended.
  bool closeAfterWrite_ = false;
  QString openPath_;  // last path confirmed in OpenDialog1
  QString savePath_;  // last path confirmed in SaveDialog1
};

// The one window, from its construction to its destruction.
extern TForm1* Form1;

// Replaces the whole text of form->Memo1 with the 16 listing lines of
// ImageBuffer. Only reads the image.
void ShowBuffer(TForm1* form);
