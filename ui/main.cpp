// eep25: the window. Takes no arguments, reads no settings, and returns 0 in
// every case, also when start-up fails (the reason is then shown in the error
// box).
#include "ui/Unit1.h"
#include "ui/application.h"

int main(int argc, char* argv[]) {
  Application app(argc, argv);
  RunHandler([&app] {
    TForm1 form;
    form.show();
    app.exec();
  });
  return 0;
}
