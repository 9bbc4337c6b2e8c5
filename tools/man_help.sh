#!/bin/sh
# What help2man reads of one command of the tessel program (see
# make_man_pages.sh): its --help with the usage joined into one line (help2man
# takes a usage's first line only, and further ones after "or:") and the
# first line of its --version with the command's page name (tessel-demux)
# as the program's (the libraries' versions are those of the machine that
# runs it, not of the page's build).
#   sh tools/man_help.sh TESSEL [COMMAND] --help|--version
set -eu
tessel=$1
shift
command=
if [ "$#" -gt 1 ]; then
  command=$1
  shift
fi
case $1 in
  --version)
    "$tessel" ${command:+"$command"} --version | sed -n "1s/^tessel /tessel${command:+-$command} /p"
    ;;
  *)
    "$tessel" ${command:+"$command"} "$@" | awk '
      /^Usage: / { usage = 1; line = $0; next }
      usage && /^ +tessel / { print line; sub(/^ +/, "   or: "); line = $0; next }
      usage && /^ +[^ ]/ { sub(/^ +/, " "); line = line $0; next }
      usage { print line; usage = 0 }
      { print }
      END { if (usage) print line }'
    ;;
esac
