#!/usr/bin/env bash
# The radio's systemd unit, its settings and its manual page as an install
# left them under ROOT (/ for files in their places, the folder of an
# unpacked package or of DESTDIR): all three name the same settings and
# password files, the password beside the settings' folder, and the
# program, the settings and the piano that they name are where the install
# put them; DOC, if given, names both files too.
# Usage: check_radio_files.sh ROOT UNIT PAGE.1[.gz] [DOC]
set -euo pipefail
root=${1%/} unit=$2 page=$3 doc=${4:-}
fail() { echo "FAILED: the radio's files under ${root:-/}: $*" >&2; exit 1; }
setting() { sed -n "s/^$1=//p" "$unit"; }

settings=$(setting EnvironmentFile)
password=$(setting LoadCredential | sed -n 's/^password://p')
program=$(setting ExecStart | cut -d ' ' -f 1)
text=$(zcat -f "$page")
piano=$(sed -n 's/^\.I \(\/.*\/piano\.sf3\)$/\1/p' <<<"$text")

[ -n "$settings" ] && [ -f "$root$settings" ] ||
  fail "the unit reads the settings '$settings', which are not there"
[ -n "$program" ] && [ -x "$root$program" ] || fail "the unit runs '$program', which is not there"
[ "$password" = "${settings%/default/quindelia-radio}/quindelia-radio/password" ] ||
  fail "the unit reads the password from '$password', not beside the settings' folder ($settings)"
for file in "$settings" "$password"; do
  grep -qxF ".I $file" <<<"$text" || fail "the manual page does not name $file"
  [ -z "$doc" ] || grep -qF "\`$file\`" "$doc" || fail "$doc does not name $file"
done
grep -qF "$password" "$root$settings" || fail "the settings do not name $password"
[ -n "$piano" ] && [ -f "$root$piano" ] || fail "the manual page's piano '$piano' is not there"
echo "the radio's unit, settings and manual page under ${root:-/} name $settings and $password"
