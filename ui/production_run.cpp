#include "ui/production_run.h"

#include "ports/bus.h"
#include "ports/ports.h"

namespace production {

WindowArguments ReadWindowArguments(const std::vector<std::string>& arguments) {
  WindowArguments read;
  using Problem = WindowArguments::Problem;
  auto refuse = [](Problem problem, std::string word) {
    WindowArguments refused;
    refused.problem = problem;
    refused.word = std::move(word);
    return refused;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word != "--job" && word != "--port") return refuse(Problem::Unknown, word);
    if (word == "--job" && (read.job || read.askForJob)) return refuse(Problem::JobTwice, word);
    if (word == "--job" && (i + 1 == arguments.size() || arguments[i + 1].starts_with("--"))) {
      read.askForJob = true;
      continue;
    }
    if (i + 1 == arguments.size()) return refuse(Problem::NoValue, word);
    const std::string& value = arguments[++i];
    if (word == "--job") {
      // Arguments are UTF-8; spelled as UTF-8 the path names the same file
      // everywhere.
      read.job = std::filesystem::path(std::u8string(value.begin(), value.end()));
      continue;
    }
    const std::optional<cli::PortChoice> port = cli::ParsePort(value);
    if (!port) return refuse(Problem::BadPort, value);
    read.ports.push_back(*port);
  }
  if (!read.job && !read.askForJob && !read.ports.empty()) return refuse(Problem::PortWithoutJob, "--port");
  return read;
}

std::string PortPath(const cli::PortChoice& port) {
  return port.comNumber != 0 ? ports::ComPortPath(port.comNumber) : port.name;
}

std::string PortName(const cli::PortChoice& port) {
  return port.comNumber != 0 ? "COM" + std::to_string(port.comNumber) : port.name;
}

cli::PortChoice ComPort(int number) { return cli::PortChoice{number, {}}; }

std::string StoreUrl(const job::Job& job) { return job.store; }

std::filesystem::path DefaultSqlite(const job::Job& job) {
  std::filesystem::path path = job.file;
  return path.replace_extension(".db");
}

Recheck RecheckJob(const job::Job& shown) {
  Recheck recheck;
  job::LoadResult now = job::LoadJob(shown.file);
  if (!now.job) {
    recheck.result = Recheck::Result::Refused;
    recheck.problem = now.problem;
  } else if (now.job->sha256 != shown.sha256 || now.job->imageSha256 != shown.imageSha256) {
    recheck.result = Recheck::Result::Changed;
  }
  return recheck;
}

bool OpenStationPorts(const std::vector<cli::PortChoice>& choices, const BusOpener& openBus,
                      std::vector<station::Port>* ports, std::size_t* failed, serial::OpenError* why) {
  std::vector<station::Port> opened;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    std::unique_ptr<SpiBus> bus = openBus(PortPath(choices[i]), why);
    if (bus == nullptr) {
      *failed = i;
      return false;
    }
    station::Port port;
    port.name = PortName(choices[i]);
    port.programmer = ports::LogName(ports::DescribeBus(*bus));
    port.bus = std::move(bus);
    opened.push_back(std::move(port));
  }
  *ports = std::move(opened);
  return true;
}

}  // namespace production
