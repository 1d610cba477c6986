// What eep25-cli's job verbs tell about a job file, in Japanese: why a job
// was refused (every job::Problem, with the file, line, field and key it
// concerns) and what one unit gets (job check). Plain UTF-8 text, lines
// separated by "\n", no final line end.
#pragma once

#include <string>
#include <vector>

#include "job/job.h"

namespace messages {

// The problem: its place ("job.toml の 15 行目（フィールド serial、キー
// counter.last）: "), then the cause and what to do.
// Empty for Cause::None.
std::string DescribeJobProblem(const job::Problem& problem);

// The job as job check shows it: its name, chip, image with its SHA-256,
// and what a run does after each write.
std::string DescribeJobSummary(const job::Job& job);

// One line per field of a unit (job::PlanUnit): the name, the addresses,
// the format and the value, in columns; a value only the chip can tell is
// said to be read from it.
std::string DescribeUnitPlan(const job::Job& job, const std::vector<job::PlannedField>& plan);

}  // namespace messages
