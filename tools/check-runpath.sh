#!/bin/sh
# Fails when any ELF file under the given files or directories has an empty
# or relative element in its RPATH or RUNPATH: the loader reads such an
# element against the working directory, so a library left in the directory
# a user runs the program from would be loaded. Reads each file with
# `readelf -d`; prints every offending file and its path list.
set -u
if [ "$#" -eq 0 ]; then
  echo "usage: $0 FILE_OR_DIRECTORY..." >&2
  exit 2
fi
command -v readelf >/dev/null 2>&1 || { echo "$0: readelf (binutils) is not installed" >&2; exit 2; }
status=0
checked=0
list=$(mktemp) || exit 2
trap 'rm -f "$list"' EXIT
find "$@" -type f -size +63c > "$list"
while IFS= read -r file; do
  # The ELF magic: 0x7f 'E' 'L' 'F'.
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
  [ -n "$paths" ] || continue
  for entry in $(printf '%s\n' "$paths" | sed 's/^/:/; s/$/:/; s/::/:<empty>:/g; s/::/:<empty>:/g; s/^://; s/:$//' | tr ':' ' '); do
    case "$entry" in
      /*) ;;
      "\$ORIGIN"*|"\${ORIGIN}"*) ;;
      *) echo "$file: RUNPATH/RPATH [$paths] has the element '$entry', read against the working directory" >&2
         status=1 ;;
    esac
  done
done < "$list"
if [ "$checked" -eq 0 ]; then
  echo "$0: no ELF file found under $*" >&2
  exit 1
fi
exit $status
