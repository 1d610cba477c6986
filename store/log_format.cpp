#include "store/log_format.h"

#include <cstdint>
#include <cstdio>

namespace store {
namespace {

const char* const kColumns[] = {"unit",   "time",  "station",     "port",         "programmer", "chip",
                                "result", "cause", "duration_ms", "image_sha256", "job_sha256"};

void CsvCell(std::string* out, const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) {
    *out += cell;
    return;
  }
  *out += '"';
  for (char c : cell) {
    if (c == '"') *out += '"';
    *out += c;
  }
  *out += '"';
}

// The value of `field` in the row ("" where the row has none).
const std::string& ValueOf(const LogRow& row, const std::string& field) {
  static const std::string kNone;
  for (const FieldValue& v : row.values)
    if (v.name == field) return v.text;
  return kNone;
}

// The length of the UTF-8 sequence at text[i], 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  std::uint32_t point;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  if ((length == 3 && (point < 0x800 || (point >= 0xD800 && point <= 0xDFFF))) ||
      (length == 4 && (point < 0x10000 || point > 0x10FFFF)))
    return 0;
  return length;
}

void JsonString(std::string* out, const std::string& text) {
  *out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      *out += "\\ufffd";
      ++i;
      continue;
    }
    if (length > 1) {
      out->append(text, i, length);
    } else if (c == '"') {
      *out += "\\\"";
    } else if (c == '\\') {
      *out += "\\\\";
    } else if (c == '\n') {
      *out += "\\n";
    } else if (c == '\r') {
      *out += "\\r";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      *out += escape;
    } else {
      *out += static_cast<char>(c);
    }
    i += length;
  }
  *out += '"';
}

}  // namespace

std::string LogCsvHeader(const std::vector<std::string>& fields) {
  std::string out;
  bool first = true;
  for (const char* column : kColumns) {
    if (!first) out += ',';
    first = false;
    out += column;
  }
  for (const std::string& field : fields) {
    out += ',';
    CsvCell(&out, field);
  }
  out += "\r\n";
  return out;
}

std::string LogCsvLine(const LogRow& row, const std::vector<std::string>& fields) {
  std::string out = std::to_string(row.unit);
  for (const std::string* cell : {&row.time, &row.station, &row.port, &row.programmer, &row.chip, &row.result,
                                  &row.cause}) {
    out += ',';
    CsvCell(&out, *cell);
  }
  out += ',';
  out += std::to_string(row.durationMs);
  for (const std::string* cell : {&row.imageSha256, &row.jobSha256}) {
    out += ',';
    CsvCell(&out, *cell);
  }
  for (const std::string& field : fields) {
    out += ',';
    CsvCell(&out, ValueOf(row, field));
  }
  out += "\r\n";
  return out;
}

std::string LogCsv(const std::vector<LogRow>& rows, const std::vector<std::string>& fields) {
  std::string out = LogCsvHeader(fields);
  for (const LogRow& row : rows) out += LogCsvLine(row, fields);
  return out;
}

std::string LogJsonLine(const LogRow& row, const std::vector<std::string>& fields) {
  std::string out = "{\"unit\":" + std::to_string(row.unit);
  const std::pair<const char*, const std::string*> texts[] = {
      {"time", &row.time}, {"station", &row.station}, {"port", &row.port}, {"programmer", &row.programmer},
      {"chip", &row.chip}, {"result", &row.result},   {"cause", &row.cause}};
  for (const auto& [key, value] : texts) {
    out += ",\"";
    out += key;
    out += "\":";
    JsonString(&out, *value);
  }
  out += ",\"duration_ms\":" + std::to_string(row.durationMs);
  out += ",\"image_sha256\":";
  JsonString(&out, row.imageSha256);
  out += ",\"job_sha256\":";
  JsonString(&out, row.jobSha256);
  out += ",\"values\":{";
  bool first = true;
  for (const std::string& field : fields) {
    if (!first) out += ',';
    first = false;
    JsonString(&out, field);
    out += ':';
    JsonString(&out, ValueOf(row, field));
  }
  out += "}}\n";
  return out;
}

std::string LogJsonl(const std::vector<LogRow>& rows, const std::vector<std::string>& fields) {
  std::string out;
  for (const LogRow& row : rows) out += LogJsonLine(row, fields);
  return out;
}

}  // namespace store
