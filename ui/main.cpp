// eep25: the window. Without arguments, the main window; with
// `--job JOB.toml [--port P]…`, the production window of that job alone
// (ui/production_window.h), one panel per port; with `--job` and no file,
// the same after asking for the job file (the Start menu's "eep25 量産"). Reads no settings, and
// returns 0 in every case, also when start-up fails or the job is refused
// (the reason is then shown in a box) - except without a display, with one
// that does not answer, or with a platform Qt does not have, where there is
// no box to show it in: it then says so on standard error and returns 1.
#include <QStringList>
#include <cstdio>
#include <string>
#include <vector>

#include "messages/production_messages.h"
#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/display_check.h"
#include "ui/message_box.h"
#include "ui/production_run.h"
#include "ui/production_window.h"

int main(int argc, char* argv[]) {
  const DisplayProbes probes{ProbeXDisplay, ProbeWaylandDisplay, QtPlatforms};
  if (const std::string missing = MissingDisplay(argc, argv, ProcessEnvironment, probes); !missing.empty()) {
    std::fputs(missing.c_str(), stderr);
    return 1;
  }
  Application app(argc, argv);
  RunHandler([&app] {
    // What Qt left of the command line (it takes -platform and its kin),
    // as UTF-8 whatever the system's code page.
    std::vector<std::string> arguments;
    const QStringList given = QCoreApplication::arguments();
    for (qsizetype i = 1; i < given.size(); ++i) arguments.push_back(given[i].toStdString());
    const production::WindowArguments read = production::ReadWindowArguments(arguments);
    if (read.problem != production::WindowArguments::Problem::None) {
      ShowMessage(QString::fromUtf8(messages::kBadArguments),
                  QString::fromStdString(messages::DescribeWindowArguments(read.problem, read.word)));
      return;
    }
    if (read.job) {
      if (OpenProductionWindow(*read.job, read.ports) != nullptr) app.exec();
      return;
    }
    if (read.askForJob) {
      if (ChooseAndOpenProductionWindow(nullptr, read.ports) != nullptr) app.exec();
      return;
    }
    TForm1 form;
    form.show();
    app.exec();
  });
  return 0;
}
