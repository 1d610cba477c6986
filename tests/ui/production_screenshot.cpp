// Renders the production window in the middle of a run into a PNG, for
// the docs: a sample job on three simulated sockets, one chip passed and
// waiting to be taken out, one protected chip failed with its advice, one
// socket empty.
//   eep25_production_screenshot PRODUCTION.png
// Run on the offscreen platform; tools/screenshot.sh does it. Not a test:
// it waits for the chips in real time.
#include <QApplication>
#include <QPixmap>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/bridge.h"
#include "tests/support/sample_job.h"
#include "ui/application.h"
#include "ui/production_window.h"

namespace {

namespace fs = std::filesystem;

void WriteWhole(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

}  // namespace

int main(int argc, char** argv) {
  Application app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PRODUCTION.png\n", argv[0]);
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("eep25-production-screenshot-" + std::to_string(QCoreApplication::applicationPid()));
  fs::create_directories(dir);
  support::SampleJob job;
  job.file = "sensor-rev-b.toml";
  job.listRows = "0101\n0102\n0103\n0104\n";
  const fs::path jobFile = support::WriteSampleJob(dir, job).job;

  std::vector<cli::PortChoice> ports;
  for (const char* name : {"a", "b", "c"}) {
    const std::string chip = "sim:25AA02E48:" + (dir / (std::string(name) + ".bin")).string();
    ports.push_back({0, chip + "?socket=" + (dir / (std::string(name) + ".in")).string()});
  }
  // b's chip arrives block-protected.
  sim::BridgeNamed("sim:25AA02E48:" + (dir / "b.bin").string())->Chip().SetStatus(0x0C);
  ProductionWindow* window = OpenProductionWindow(jobFile, ports);
  int status = 1;
  if (window != nullptr && QTest::qWaitForWindowExposed(window)) {
    window->resize(1180, 940);
    window->startButton->click();
    WriteWhole(dir / "a.in", "in");
    const auto& panels = window->Panels();
    const bool passed = QTest::qWaitFor([&] { return panels[0]->removeLabel->isVisible(); }, 20000);
    WriteWhole(dir / "b.in", "in");
    const bool failed = QTest::qWaitFor([&] { return panels[1]->removeLabel->isVisible(); }, 20000);
    QTest::qWait(100);
    if (passed && failed && window->grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) status = 0;
    else std::fprintf(stderr, "cannot render %s\n", argv[1]);
    window->StopClick();
    if (!QTest::qWaitFor([&] { return !window->Running(); }, 20000)) status = 1;
    delete window;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}
