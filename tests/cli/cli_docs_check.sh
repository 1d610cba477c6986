#!/usr/bin/env bash
# cli_docs_check.sh EEP25_CLI SOURCE_DIR
# The help of eep25-cli, its manual pages (English and Japanese) and its bash
# completion must say the same things: the same commands, the same options,
# the same exit statuses and, where the help names chips, the same chips
# (and the makers' parts with a factory ID, which the pages must name);
# and the completion offers after each command the options that eep25-cli
# accepts with it.
set -uo pipefail
cli=${1:?usage: cli_docs_check.sh EEP25_CLI SOURCE_DIR}
top=${2:?usage: cli_docs_check.sh EEP25_CLI SOURCE_DIR}
pages=("$top/man/eep25-cli.1.scd" "$top/man/ja/eep25-cli.1.scd")
completion=$top/packaging/bash-completion/eep25-cli

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# same WHAT WHERE EXPECTED ACTUAL [SOURCE]: both are sets of words, one a
# line; EXPECTED comes from SOURCE (eep25-cli --help unless given).
same() {
  local what=$1 where=$2 expected actual source=${5:-eep25-cli --help}
  expected=$(tr ' ' '\n' <<<"$3" | grep -v '^$' | LC_ALL=C sort -u | paste -sd ' ')
  actual=$(tr ' ' '\n' <<<"$4" | grep -v '^$' | LC_ALL=C sort -u | paste -sd ' ')
  if [ -z "$expected" ]; then
    fail "no $what found in $source"
  elif [ "$expected" = "$actual" ]; then
    echo "ok: $where: $what $actual"
  else
    fail "$where: $what '$actual', $source has '$expected' (update $where to match it)"
  fi
}

help=$("$cli" --help) || { echo "FAIL: $cli --help failed"; exit 1; }
# Lines of the help's section TITLE (up to the next empty line).
section() { awk -v title="$1" '$0 == title { on = 1; next } on && /^$/ { exit } on' <<<"$help"; }

help_options=$(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | paste -sd ' ')
# A command is one word ("read") or two ("job run"), named here with a
# hyphen between them ("job-run").
help_commands=$(section 'コマンド:' | sed -n 's/^  \([a-z][a-z-]*\)\( [a-z][a-z-]*\)\{0,1\}\( .*\)\{0,1\}$/\1\2/p' |
  sed 's/ /-/' | paste -sd ' ')
help_statuses=$(section '終了ステータス:' | sed -n 's/^  \([0-9][0-9]*\) .*/\1/p' | paste -sd ' ')
help_chips=$(grep -oE '\b25[xX][0-9]+\b' <<<"$help" | paste -sd ' ')
# The makers' parts with a factory ID, on the help's line of their own.
help_parts=$(sed -n 's/.*工場で ID を書き込んだ型番: \([^（]*\)（.*/\1/p' <<<"$help" | sed 's/、/ /g')
# The words of `list` that occur in `file` as words.
found_in() {
  local word
  for word in $1; do grep -qw -- "$word" "$2" && printf '%s ' "$word"; done
}

# The part numbers with a page of their own: the rows of the parts' table
# without a factory ID, which the pages' table and the completion list.
table_numbers=$(sed -n 's/^ *{"\([0-9A-Z-]*\)", "25x[0-9]*", [0-9]*, {}, {}, FactoryId::None,.*/\1/p' \
  "$top/chips/part_table.cpp" | paste -sd ' ')

for page in "${pages[@]}"; do
  name=${page#"$top/"}
  [ -f "$page" ] || { fail "$name is missing"; continue; }
  same options "$name" "$help_options" "$(grep -oE -- '\*--[a-z][a-z-]+\*' "$page" | tr -d '*' | paste -sd ' ')"
  # A command is described on a line of its own: *read* _FILE_, *job run* _JOB_
  same commands "$name" "$help_commands" \
    "$(sed -n 's/^\*\([a-z][a-z -]*\)\*\( _[^_]*_\)*$/\1/p' "$page" | sed 's/ /-/' | paste -sd ' ')"
  same "exit statuses" "$name" "$help_statuses" "$(sed -n 's/^\*\([0-9][0-9]*\)\*$/\1/p' "$page" | paste -sd ' ')"
  if [ -n "$help_chips" ]; then
    same chips "$name" "$help_chips" "$(grep -oE '\b25[xX][0-9]+\b' "$page" | paste -sd ' ')"
  fi
  same parts "$name" "$help_parts" "$(found_in "$help_parts" "$page")"
  same "part numbers" "$name" "$table_numbers" "$(found_in "$table_numbers" "$page")" chips/part_table.cpp
done

# Which options eep25-cli takes with a command, found by running it: an
# option the command does not take is a usage error (exit 2) that names the
# option, found before any port or file is opened; every other outcome (the
# missing port, the missing file, the help) means it was taken. An option
# that the command takes only beside another one (--color needs --diff) is
# tried once more beside each option the command took alone, leaving out
# those that end the program at once (--help, --version).
work=$(mktemp -d "${TMPDIR:-/tmp}/eep25-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The options that take a value, from the help ("  --page N   ..."), and a
# value each accepts.
help_valued=$(section 'オプション:' | sed -n 's/^  \(--[a-z][a-z-]*\) [A-Z][A-Z]* .*/\1/p' | paste -sd ' ')
# value_of OPTION COMMAND
value_of() {
  case $1 in
    --port) echo "$work/no-such-port" ;;
    --chip) echo "${help_chips%% *}" ;;
    --page) echo 8 ;;
    --format) if [ "$2" = job-log ]; then echo csv; else echo hex; fi ;;
    --color) echo never ;;
    --station) echo bench-1 ;;
    --count) echo 1 ;;
    --db) echo "sqlite:$work/no-such.db" ;;
    *) return 1 ;;
  esac
}
# try COMMAND OPTION...: the exit status of eep25-cli with these options
# before COMMAND (and a file that does not exist, for a command that takes
# one); "refused OPTION" on standard output when it was a usage error.
try() {
  local command=$1 option args=() out rc
  shift
  for option in "$@"; do
    args+=("$option")
    if [[ " $help_valued " == *" $option "* ]]; then
      args+=("$(value_of "$option" "$command")") || { fail "no value known for $option"; return 1; }
    fi
  done
  # The commands that work a chip get a port that is not there, so that none
  # is opened; job check and job log take none.
  case $command in
    job-check | job-log) ;;
    *) [[ " $* " == *" --port "* ]] || args+=(--port "$work/no-such-port") ;;
  esac
  # shellcheck disable=SC2206 # "job-run" is the two words "job run"
  args+=(${command/-/ })
  [[ " $help_file_commands " == *" $command "* ]] && args+=("$work/no-such-file.hex")
  out=$("$cli" "${args[@]}" 2>&1 </dev/null)
  rc=$?
  if [ $rc -eq 2 ]; then
    grep -qF -- "${*: -1}" <<<"${out%%$'\n'*}" ||
      fail "eep25-cli ${args[*]}: a usage error that does not name ${*: -1}: ${out%%$'\n'*}"
    echo refused
  fi
  return 0
}
accepted_options() {
  local command=$1 option other taken='' partners='' later=''
  for option in $help_options; do
    if [ -z "$(try "$command" "$option")" ]; then
      taken+=" $option"
      # An option that ends the program at once says nothing about the others.
      "$cli" "$option" >/dev/null 2>&1 </dev/null || partners+=" $option"
    else
      later+=" $option"
    fi
  done
  for option in $later; do
    for other in $partners; do
      if [ -z "$(try "$command" "$other" "$option")" ]; then
        taken+=" $option"
        break
      fi
    done
  done
  echo "$taken"
}
help_file_commands=$(section 'コマンド:' |
  sed -n 's/^  \([a-z][a-z-]*\( [a-z][a-z-]*\)\{0,1\}\) \(FILE\|JOB\).*/\1/p' | sed 's/ /-/' | paste -sd ' ')

# shellcheck source=/dev/null
if source "$completion"; then
  name=${completion#"$top/"}
  same options "$name" "$help_options" "$_eep25_cli_options"
  # "job" is completed with its second words.
  completion_commands=$(for word in $_eep25_cli_commands; do
    if [ "$word" = job ]; then
      for second in ${_eep25_cli_job_commands-}; do echo "job-$second"; done
    else
      echo "$word"
    fi
  done | paste -sd ' ')
  same commands "$name" "$help_commands" "$completion_commands"
  if [ -n "$help_chips" ]; then
    same chips "$name" "$help_chips" "$_eep25_cli_chips"
  fi
  same parts "$name" "$help_parts" "${_eep25_cli_parts-}"
  same "part numbers" "$name" "$table_numbers" "${_eep25_cli_part_numbers-}" chips/part_table.cpp
  # The options each command takes, asked of eep25-cli itself.
  for command in $help_commands; do
    var=_eep25_cli_options_${command//-/_}
    same "options of $command" "$name" "$(accepted_options "$command")" "${!var-}" \
      "what eep25-cli accepts with $command"
  done
else
  fail "cannot source $completion"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed: the help, the manual pages and the completion disagree"
  exit 1
fi
echo "help, manual pages and completion agree"
