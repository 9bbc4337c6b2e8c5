#!/bin/sh
# Installs the Debian packages named as arguments that are not installed yet.
# The package lists are refreshed (`apt-get update`) once per checkout: the
# first install that needs them leaves a stamp, and later targets reuse the
# lists, refreshing them again only if an install from them fails.
set -eu
missing=""
for pkg in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $pkg"
  fi
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
stamp="$(dirname "$0")/../.apt-lists-updated"
update() { $SUDO apt-get update && touch "$stamp"; }
install() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $missing; }
[ -e "$stamp" ] || update
install || { update && install; }
