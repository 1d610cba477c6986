#!/usr/bin/env bash
# cli_docs_check.sh EEP25_CLI SOURCE_DIR
# The help of eep25-cli, its manual pages (English and Japanese) and its bash
# completion must say the same things: the same commands, the same options,
# the same exit statuses and, where the help names chips, the same chips.
set -uo pipefail
cli=${1:?usage: cli_docs_check.sh EEP25_CLI SOURCE_DIR}
top=${2:?usage: cli_docs_check.sh EEP25_CLI SOURCE_DIR}
pages=("$top/man/eep25-cli.1.scd" "$top/man/ja/eep25-cli.1.scd")
completion=$top/packaging/bash-completion/eep25-cli

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# same WHAT WHERE EXPECTED ACTUAL: both are sets of words, one a line.
same() {
  local what=$1 where=$2 expected actual
  expected=$(tr ' ' '\n' <<<"$3" | grep -v '^$' | LC_ALL=C sort -u | paste -sd ' ')
  actual=$(tr ' ' '\n' <<<"$4" | grep -v '^$' | LC_ALL=C sort -u | paste -sd ' ')
  if [ -z "$expected" ]; then
    fail "no $what found in eep25-cli --help"
  elif [ "$expected" = "$actual" ]; then
    echo "ok: $where: $what $actual"
  else
    fail "$where: $what '$actual', eep25-cli --help has '$expected' (update $where to match the help)"
  fi
}

help=$("$cli" --help) || { echo "FAIL: $cli --help failed"; exit 1; }
# Lines of the help's section TITLE (up to the next empty line).
section() { awk -v title="$1" '$0 == title { on = 1; next } on && /^$/ { exit } on' <<<"$help"; }

help_options=$(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | paste -sd ' ')
help_commands=$(section 'コマンド:' | sed -n 's/^  \([a-z][a-z-]*\).*/\1/p' | paste -sd ' ')
help_statuses=$(section '終了ステータス:' | sed -n 's/^  \([0-9][0-9]*\) .*/\1/p' | paste -sd ' ')
help_chips=$(grep -oE '\b25[xX][0-9]+\b' <<<"$help" | paste -sd ' ')

for page in "${pages[@]}"; do
  name=${page#"$top/"}
  [ -f "$page" ] || { fail "$name is missing"; continue; }
  same options "$name" "$help_options" "$(grep -oE -- '\*--[a-z][a-z-]+\*' "$page" | tr -d '*' | paste -sd ' ')"
  # A command is described on a line of its own: *read* _FILE_
  same commands "$name" "$help_commands" \
    "$(sed -n 's/^\*\([a-z][a-z-]*\)\*\( _[^_]*_\)*$/\1/p' "$page" | paste -sd ' ')"
  same "exit statuses" "$name" "$help_statuses" "$(sed -n 's/^\*\([0-9][0-9]*\)\*$/\1/p' "$page" | paste -sd ' ')"
  if [ -n "$help_chips" ]; then
    same chips "$name" "$help_chips" "$(grep -oE '\b25[xX][0-9]+\b' "$page" | paste -sd ' ')"
  fi
done

# shellcheck source=/dev/null
if source "$completion"; then
  name=${completion#"$top/"}
  same options "$name" "$help_options" "$_eep25_cli_options"
  same commands "$name" "$help_commands" "$_eep25_cli_commands"
  if [ -n "$help_chips" ]; then
    same chips "$name" "$help_chips" "$_eep25_cli_chips"
  fi
else
  fail "cannot source $completion"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed: the help, the manual pages and the completion disagree"
  exit 1
fi
echo "help, manual pages and completion agree"
