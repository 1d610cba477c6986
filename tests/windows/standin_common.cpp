#include "standin_common.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace standin {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, at))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

void Log(const std::string& line) {
  const std::string path = Env("EEP25_STANDIN_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

std::string Hex(std::uint8_t byte) {
  char hex[3];
  std::snprintf(hex, sizeof hex, "%02x", byte);
  return hex;
}

std::vector<Plugged> PluggedFrom(const char* name, std::size_t fieldsEach) {
  std::vector<Plugged> plugged;
  for (const std::string& item : Split(Env(name), ';')) {
    std::vector<std::string> fields = Split(item, ',');
    if (fields.size() != fieldsEach || fieldsEach < 2) continue;
    const sim::ChipModel* model = sim::FindChipModel(fields[fieldsEach - 2]);
    if (model == nullptr) continue;
    Plugged one;
    one.file = fields.back();
    one.model = model;
    fields.resize(fieldsEach - 2);
    one.leading = std::move(fields);
    plugged.push_back(std::move(one));
  }
  return plugged;
}

std::optional<int> UnplugAfter() {
  const std::string unplug = Env("EEP25_STANDIN_UNPLUG_AFTER");
  if (unplug.empty()) return std::nullopt;
  return std::atoi(unplug.c_str());
}

void LoadChip(sim::Eeprom& chip, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() == chip.Size()) chip.SetBytes(bytes);
}

void SaveChip(sim::Eeprom& chip, const std::string& file) {
  const std::span<const std::uint8_t> bytes = chip.Bytes();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace standin
