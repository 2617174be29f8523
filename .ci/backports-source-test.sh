#!/usr/bin/env bash
# The derivation of bookworm-backports from a machine's APT sources, tried on
# a table of sources directories: each case lays out its files, and the
# derived source (or the failure) must be the expected one.
set -euo pipefail
cd "$(dirname "$0")"
source ./backports-source.sh

debian_deb822='Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.invalid/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
vendor_deb822='Types: deb
URIs: https://vendor.invalid/apt
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/vendor.gpg'

passed=0 failed=0
# check NAME EXPECTED FILE CONTENT [FILE CONTENT...]; EXPECTED "fail" means
# the derivation must fail with its message.
check() {
  local name=$1 expected=$2 dir got status=0; shift 2
  dir=$(mktemp -d)
  mkdir -p "$dir/sources.list.d"
  while [ $# -gt 0 ]; do printf '%s\n' "$2" >"$dir/$1"; shift 2; done
  got=$(backports_source "$dir" bookworm 2>"$dir/stderr") || status=$?
  if [ "$expected" = fail ]; then
    if [ $status -ne 0 ] && grep -q '^no Debian source for bookworm' "$dir/stderr"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1)); echo "FAILED: $name: derived '$got' instead of failing"
    fi
  elif [ $status -eq 0 ] && [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s: expected\n%s\ngot (status %d)\n%s\n' "$name" "$expected" "$status" "$got"
  fi
  rm -rf "$dir"
}

check "deb822" 'deb822
Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
  sources.list.d/debian.sources "$debian_deb822"

check "one-line without options" 'one-line
deb http://mirror.invalid/debian/ bookworm-backports main contrib' \
  sources.list 'deb-src http://mirror.invalid/debian/ bookworm main
deb http://mirror.invalid/debian/ bookworm main contrib'

check "one-line with options" 'one-line
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.invalid/pool bookworm-backports main' \
  sources.list '# a comment
deb [ arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg ] http://mirror.invalid/pool bookworm main'

check "a third party's files first" 'deb822
Types: deb
URIs: http://mirror.invalid/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg' \
  sources.list.d/00-vendor.sources "$vendor_deb822" \
  sources.list.d/01-vendor.list 'deb https://vendor.invalid/linux/debian bookworm stable' \
  sources.list.d/debian.sources "$debian_deb822"

check "a third party's one-line entry before Debian's" 'one-line
deb http://mirror.invalid/debian bookworm-backports main' \
  sources.list 'deb [signed-by=/usr/share/keyrings/vendor.gpg] https://vendor.invalid/debian bookworm main
deb http://mirror.invalid/debian bookworm main'

check "a disabled Debian entry" fail \
  sources.list.d/debian.sources "Enabled: no
$debian_deb822"

check "only a third party" fail sources.list.d/vendor.sources "$vendor_deb822"
check "no sources at all" fail

echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
