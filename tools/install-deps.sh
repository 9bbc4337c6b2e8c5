#!/bin/sh
# Installs the Debian packages named as arguments that are not installed yet.
# The package lists are refreshed (`apt-get update`) once per checkout: the
# first install that needs them leaves a stamp, and later targets reuse the
# lists, refreshing them again only if an install from them fails. With
# DEPS_LOG set, the install shows as one line and apt-get's output goes to
# that file, whose last lines are printed if it fails.
set -eu
missing=""
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
stamp="$(dirname "$0")/../.apt-lists-updated"
update() { $SUDO apt-get update && touch "$stamp"; }
install() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing; }
steps() {
  if [ ! -e "$stamp" ]; then update || return 1; fi
  install || { update && install; }
}
if [ -z "${DEPS_LOG:-}" ]; then
  echo "installing:$missing"
  steps
  exit
fi
mkdir -p "$(dirname "$DEPS_LOG")"
printf 'Installing the missing Debian packages:%s ... ' "$missing"
if steps > "$DEPS_LOG" 2>&1; then
  echo "done"
else
  echo "FAILED"
  echo "---- the last 60 lines of $DEPS_LOG ----"
  tail -n 60 "$DEPS_LOG"
  exit 1
fi
