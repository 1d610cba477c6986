#!/usr/bin/env bash
# Whether a folder of Windows programs runs where it is unpacked:
#   tools/windows-imports-check.sh FOLDER
# Reads the import table of every .exe and .dll under FOLDER
# (x86_64-w64-mingw32-objdump -p) and fails, naming each, when a DLL that
# one of them imports is neither in FOLDER itself (where Windows looks first,
# for the plugins in its subfolders too) nor one of Windows's own
# (packaging/windows/system-dlls.txt). Names are compared in any case.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
folder=$1
objdump=x86_64-w64-mingw32-objdump
command -v $objdump >/dev/null 2>&1 || { echo "$objdump not found (Debian package binutils-mingw-w64-x86-64)" >&2; exit 2; }

known=$( (grep -v '^#' "$top/packaging/windows/system-dlls.txt"; cd "$folder" && ls -- *.dll 2>/dev/null) |
  tr 'A-Z' 'a-z' | sort -u)
files=0
missing=0
while IFS= read -r -d '' file; do
  files=$((files + 1))
  imports=$($objdump -p "$file" 2>/dev/null) || { echo "${file#"$folder"/}: not a Windows program or DLL" >&2; missing=$((missing + 1)); continue; }
  while read -r dll; do
    [ -n "$dll" ] || continue
    grep -qxF "$(tr 'A-Z' 'a-z' <<<"$dll")" <<<"$known" && continue
    echo "${file#"$folder"/} imports $dll, which is neither in the folder nor part of Windows" >&2
    missing=$((missing + 1))
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$imports")
done < <(find "$folder" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ $files -gt 0 ] || { echo "no .exe or .dll in $folder" >&2; exit 1; }
[ $missing -eq 0 ] || exit 1
echo "every import of the $files programs and DLLs in $folder is there"
