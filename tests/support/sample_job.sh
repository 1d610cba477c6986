# The production job of the shell checks (tests/cli/cli_session.sh,
# tools/windows-installed-check.sh), sourced by both; the C++ tests' job
# is tests/support/sample_job.h.
#
# sample_job_toml NAME FIRST LAST: prints a job for a 25AA02E48 whose image
# is config.bin beside the job file: a serial counter from FIRST to LAST at
# 0x0010 (u32le) and the chip's own EUI-48.
sample_job_toml() {
  cat <<TOML
[job]
name = "$1"
chip = "25AA02E48"
image = "config.bin"

[[field]]
name = "serial"
address = 0x0010
size = 4
format = "u32le"
counter = { start = $2, step = 1, last = $3 }

[[field]]
name = "eui48"
address = 0x00FA
size = 6
from_chip = true
TOML
}
