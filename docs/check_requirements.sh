#!/usr/bin/env bash
# Every package scripts/setup.sh installs is named in the README's
# Requirements section, so a fresh machine's needs are written down.
#   check_requirements.sh SOURCE_DIR
set -uo pipefail
root=$1
# The section's words, one per line.
words=$(awk '/^## Requirements/ { on = 1; next } on && /^## / { exit } on' "$root/README.md" |
    tr -s ' \t,;:.()`' '\n')
packages=$(sed -n '/^packages=(/,/)/p; /packages+=(/p' "$root/scripts/setup.sh" |
    sed 's/.*(//; s/).*//' | tr -s ' \n' '\n' | grep -v '^$')
missing=0
for p in $packages; do
    grep -qxF -- "$p" <<<"$words" ||
        { echo "README's Requirements do not name $p" >&2; missing=1; }
done
[ -n "$packages" ] || { echo "no packages found in scripts/setup.sh" >&2; missing=1; }
exit $missing
