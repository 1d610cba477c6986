// What the stand-ins for the makers' libraries (standin_ftd2xx.cpp,
// standin_ch341.cpp) have in common: their settings from the environment,
// read on the first call, the log of the calls, and the simulated chip
// (sim::Eeprom) behind each programmer, whose bytes a file keeps between
// runs.
//   EEP25_STANDIN_LOG           a file each logged call is appended to, a line each
//   EEP25_STANDIN_UNPLUG_AFTER  the programmers go after this many transfer
//                               calls after the open (what a call is, each
//                               stand-in says)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip_models.h"
#include "sim/eeprom.h"

namespace standin {

// The variable's value, "" when it is not set.
std::string Env(const char* name);

// The non-empty parts of `text` between the separators `at`.
std::vector<std::string> Split(const std::string& text, char at);

// Appends `line` to the file EEP25_STANDIN_LOG names, if any.
void Log(const std::string& line);

// The byte in hexadecimal ("0a"), for the log.
std::string Hex(std::uint8_t byte);

// One programmer of a list "FIELD,...,CHIP,FILE;...": the fields before the
// chip, the chip's model and its file.
struct Plugged {
  std::vector<std::string> leading;
  const sim::ChipModel* model = nullptr;
  std::string file;
};

// The items of the variable `name` that have `fieldsEach` fields and name a
// chip of the family, in order; the others are left out.
std::vector<Plugged> PluggedFrom(const char* name, std::size_t fieldsEach);

// EEP25_STANDIN_UNPLUG_AFTER, when set.
std::optional<int> UnplugAfter();

// The chip's bytes from `file` when it holds exactly the chip's size
// (else the chip stays as it is: erased when new), and back to it.
void LoadChip(sim::Eeprom& chip, const std::string& file);
void SaveChip(sim::Eeprom& chip, const std::string& file);

}  // namespace standin
