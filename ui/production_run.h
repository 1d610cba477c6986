// What the production window does besides showing: its arguments, the
// job read again before a run, the ports opened for the station, the store
// read for the window's list of units, and the log written as CSV. Plain
// functions over job/, station/, store/ and ports/, without Qt, so that
// tests call them directly and the window's handlers only ask and tell.
//
// The store is the one eep25-cli job run uses: the job's `store`, or JOB.db
// beside the job file. The log is written as eep25-cli job log writes it
// (store/log_format.h), byte for byte.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "device/bus_open.h"
#include "job/job.h"
#include "messages/production_messages.h"
#include "station/station.h"
#include "store/store.h"

namespace production {

// eep25's own arguments, after Qt has taken its own (-platform, -display):
// none, or --job JOB.toml with any number of --port P (as eep25-cli takes
// P). --job with no file after it (the last argument, or another option
// next) asks for the job file: the Start menu's entry. `problem` says when
// they are not that, with the word concerned; then nothing else is set.
struct WindowArguments {
  using Problem = messages::WindowArgumentProblem;
  std::optional<std::filesystem::path> job;
  bool askForJob = false;
  std::vector<cli::PortChoice> ports;
  Problem problem = Problem::None;
  std::string word;
};
WindowArguments ReadWindowArguments(const std::vector<std::string>& arguments);

// A port as the station opens it ("\\.\COM3" for COM3) and as the window
// and the log name it ("COM3").
std::string PortPath(const cli::PortChoice& port);
std::string PortName(const cli::PortChoice& port);
// The port of the window's own choice, COM1 to COM10.
cli::PortChoice ComPort(int number);

// The store of the job: its URL, and the SQLite file that "" and "sqlite:"
// stand for.
std::string StoreUrl(const job::Job& job);
std::filesystem::path DefaultSqlite(const job::Job& job);

// The job file as it is now, against the job the window shows: Same, or
// Refused with job check's problem (an image that no longer matches its
// image_sha256 among them), or Changed when the job file or its image
// changed otherwise since the window read them.
struct Recheck {
  enum class Result { Same, Refused, Changed };
  Result result = Result::Same;
  job::Problem problem;
};
Recheck RecheckJob(const job::Job& shown);

// Opens every port's bus through `openBus`; false with *failed (the index
// into `choices`) and *why at the first that does not open, and then
// nothing stays open.
bool OpenStationPorts(const std::vector<cli::PortChoice>& choices, const BusOpener& openBus,
                      std::vector<station::Port>* ports, std::size_t* failed, serial::OpenError* why);

// What follows needs a store engine (ui/production_log.cpp; a build
// without one has none of it).

// The store opened for reading only (store::Store::Attach); null with
// *error.
std::unique_ptr<store::Store> OpenStoreForReading(const job::Job& job, store::Error* error);

// The last `limit` units, newest first, and the job's totals.
struct StoreView {
  std::vector<store::LogRow> newestFirst;
  store::Totals totals;
};
bool ReadStoreView(store::Store& store, std::size_t limit, StoreView* view, store::Error* error);

// The whole log as eep25-cli job log prints it (CSV), written to `file`
// (written beside it and renamed over it). False with *error when the
// store could not be read, or with *fileFailed set when the file could not
// be written.
bool ExportLogCsv(const job::Job& job, const std::filesystem::path& file, store::Error* error, bool* fileFailed);

}  // namespace production
