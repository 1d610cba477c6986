// eep25: the window. Takes no arguments, reads no settings, and returns 0 in
// every case, also when start-up fails (the reason is then shown in the error
// box) - except without a display, with one that does not answer, or with a
// platform Qt does not have, where there is no box to show it in: it then
// says so on standard error and returns 1.
#include <cstdio>

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/display_check.h"

int main(int argc, char* argv[]) {
  const DisplayProbes probes{ProbeXDisplay, ProbeWaylandDisplay, QtPlatforms};
  if (const std::string missing = MissingDisplay(argc, argv, ProcessEnvironment, probes); !missing.empty()) {
    std::fputs(missing.c_str(), stderr);
    return 1;
  }
  Application app(argc, argv);
  RunHandler([&app] {
    TForm1 form;
    form.show();
    app.exec();
  });
  return 0;
}
