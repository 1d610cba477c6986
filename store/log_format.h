// The log of a job as text, for `eep25-cli job log`: CSV (RFC 4180: CRLF
// line ends, a cell quoted when it holds a comma, a quote, CR or LF, a quote
// doubled) with one header line, or JSON Lines (one object per unit, the
// fields' values in an object of their own so that a field named like a
// column cannot shadow it). Pure functions; standard C++.
//
// Columns, in this order: unit, time, station, port, programmer, chip,
// result, cause, duration_ms, image_sha256, job_sha256, then one per field
// of `fields` (the job's order), named as the field.
#pragma once

#include <string>
#include <vector>

#include "store/store.h"

namespace store {

std::string LogCsvHeader(const std::vector<std::string>& fields);
std::string LogCsvLine(const LogRow& row, const std::vector<std::string>& fields);
// The header and every row.
std::string LogCsv(const std::vector<LogRow>& rows, const std::vector<std::string>& fields);

// One line, ending in LF; bytes that are not UTF-8 become U+FFFD, so the
// line is always valid JSON.
std::string LogJsonLine(const LogRow& row, const std::vector<std::string>& fields);
std::string LogJsonl(const std::vector<LogRow>& rows, const std::vector<std::string>& fields);

}  // namespace store
