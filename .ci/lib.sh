# Helpers shared by the CI steps; every step sources this file first.
# shellcheck shell=bash

root=$(pwd)
# A step stopped by a signal ends as on a failure, through its EXIT trap,
# which bash would not run while it waits for a background job.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
# A German locale of our own, made by the packages step, to show that file
# names stay English: glibc finds it through LOCPATH.
locale_dir=$root/build-locale
export LOCPATH=$locale_dir
export WINEDEBUG=-all

# The Linux architectures built with Debian's cross compilers and run under
# qemu, by compiler triple.
cross_triples=(
  i686-linux-gnu           # 32-bit x86
  aarch64-linux-gnu        # arm64
  arm-linux-gnueabihf      # armhf: 32-bit, unsigned char
  s390x-linux-gnu          # 64-bit big-endian
  powerpc64le-linux-gnu    # ppc64el
  riscv64-linux-gnu        # riscv64
  powerpc-linux-gnu        # 32-bit big-endian
)

# qemu's name for the processor of triple $1, as cmake/linux-cross.cmake
# gives it.
qemu_cpu() {
  case ${1%%-*} in
    i[3-6]86) echo i386 ;;
    powerpc64le) echo ppc64le ;;
    powerpc) echo ppc ;;
    *) echo "${1%%-*}" ;;
  esac
}

# Runs a command quietly; when it fails, shows all it printed.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    cat "$log"; rm -f "$log"
    echo "FAILED: $*"; return 1
  fi
  rm -f "$log"
}

fail() { echo "FAILED: $*"; exit 1; }

# Installs Debian packages without asking, without removing any (a package
# that would need a removal fails instead), and without dpkg's syncs; an
# install that another holds the lock for (a machine's own updates) is
# waited for, up to ten minutes.
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-remove \
    -o DPkg::Lock::Timeout=600 -o Dpkg::Options::=--force-unsafe-io "$@" >/dev/null ||
    fail "apt-get could not install $*"
}

# dpkg with the arguments given, once dpkg's front-end lock is free: an
# apt or a dpkg that another runs (a machine's own updates) is waited for,
# up to ten minutes, as apt_install waits. dpkg takes its locks with
# fcntl(2), which flock(1) neither sees nor holds against it; so the wait
# takes that same lock with fcntl, holds it while dpkg runs and tells dpkg
# so, as apt does (DPKG_FRONTEND_LOCKED).
dpkg_waiting() {
  /usr/bin/python3 -c '
import fcntl, os, subprocess, sys, time
lock = os.open("/var/lib/dpkg/lock-frontend", os.O_RDWR | os.O_CREAT, 0o640)
end = time.monotonic() + 600
while True:
    try:
        fcntl.lockf(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        break
    except OSError:
        if time.monotonic() > end:
            sys.exit("dpkg " + " ".join(sys.argv[1:]) + ": its lock was held by another for ten minutes")
        time.sleep(0.5)
sys.exit(subprocess.call(["dpkg", *sys.argv[1:]], env=dict(os.environ, DPKG_FRONTEND_LOCKED="1")))
' "$@"
}

# The commands of the docs that name a fixed port (README's server and the
# by-hand Icecast, both on 8000) run in a network namespace of their own,
# whose loopback alone is up: the port is free there whatever else the
# machine runs (another CI run, a developer's server on 8000), and the
# namespace goes with the last process in it. A command started in the
# background as "${own_network[@]}" COMMAND... & is $! itself (unshare and
# sh exec it); nsenter --net="$(network_of $!)" COMMAND... runs another
# command in its namespace.
own_network=(unshare --net -- sh -c 'ip link set lo up && exec "$@"' own_network)
# The namespace of process $1 (for nsenter), once the process is in a
# namespace other than this shell's, within 10 s.
network_of() {
  local ours _
  ours=$(readlink /proc/self/ns/net)
  for _ in $(seq 100); do
    [ "$(readlink "/proc/$1/ns/net" 2>/dev/null)" = "$ours" ] || break
    sleep 0.1
  done
  echo "/proc/$1/ns/net"
}

# The seed of the piece whose file name is $1, read as a time in UTC.
seed_of_name() {
  local stamp t low
  stamp=$(echo "$1" | sed -E 's/^Piece_..._(...)_(..)_(..)_(..)_(..)_(....)\.mid$/\2 \1 \6 \3:\4:\5 UTC/')
  t=$(date -u -d "$stamp" +%s) || return 1
  low=$(( t & 0xFFFF ))
  echo $(( low >= 0x8000 ? low - 0x10000 : low ))
}

# Checks that the one piece in directory $1 is, byte for byte, the piece of
# the second its name gives (read in UTC), as the native build composes it.
piece_of_its_name() {
  local dir=$1 name seed
  name=$(cd "$dir" && ls Piece_*.mid)
  seed=$(seed_of_name "$name")
  "$root/build/tests/piece_of_seed" "$seed" "$dir/expected"
  cmp "$dir/$name" "$dir/expected" || fail "$name is not the piece of seed $seed"
  echo "$name is the piece of seed $seed, byte for byte"
}

# The four report lines that name the file $1, each ending in $2 (a line
# feed, or CR LF on Windows).
expected_report() {
  local name=$1 eol=${2:-$'\n'}
  printf '%s%s' \
    "Velmarosse Quindelia - a computer program that composes romantic piano music." "$eol" \
    "Written by Orsenka Torvek." "$eol" \
    "My new piano piece is in the file $name." "$eol" \
    "I hope you'll like it." "$eol"
}

# Runs a build of the program (the command after the label) in an empty
# directory under TZ=UTC and checks its piece and its report; report lines
# end in $REPORT_EOL (a line feed unless set). The program reads the clock
# once, so the name and the piece always belong to the same second: one
# run, one exact comparison.
same_piece() {
  local label=$1 dir name; shift
  dir=$(mktemp -d)
  (cd "$dir" && TZ=UTC "$@" >"$dir.report" </dev/null)
  name=$(cd "$dir" && ls Piece_*.mid)
  cmp <(expected_report "$name" "${REPORT_EOL:-$'\n'}") "$dir.report" ||
    fail "$label: the report is not the one that names $name"
  echo -n "$label: "
  piece_of_its_name "$dir"
  rm -rf "$dir" "$dir.report"
}

# Checks that a build's score command (the command after the label) writes,
# for a piece that the native program made, the native build's score of
# that piece, byte for byte.
same_score() {
  local label=$1 dir name seed; shift
  dir=$(mktemp -d)
  (cd "$dir" && TZ=UTC "$root/build/quindelia" >/dev/null)
  name=$(cd "$dir" && ls Piece_*.mid)
  seed=$(seed_of_name "$name")
  (cd "$dir" && "$@" "$name" >/dev/null) || fail "$label: the score command failed"
  "$root/build/tests/score_of_seed" "$seed" "$seed" "$dir"
  cmp "$dir/${name%.mid}.musicxml" "$dir/$seed.musicxml" ||
    fail "$label: the score of seed $seed is not the native one"
  echo "$label: the score of $name is the native one, byte for byte"
  rm -rf "$dir"
}

# Checks that a build's score_of_seed (the command after the label) writes
# the native pieces and scores for every 1024th seed.
same_scores() {
  local label=$1 dir; shift
  dir=$(mktemp -d)
  mkdir "$dir/native" "$dir/built"
  "$root/build/tests/score_of_seed" -32768 32767 "$dir/native" 1024
  (cd "$dir/built" && "$@" -32768 32767 . 1024) || fail "$label: score_of_seed failed"
  diff -rq "$dir/native" "$dir/built" || fail "$label: scores differ from the native ones"
  echo "$label: $(ls "$dir/built" | wc -l) pieces and scores of 64 seeds are the native ones"
  rm -rf "$dir"
}

# The two commands of README.md, word for word: the first indented line after
# the line matching $1.
readme_command() {
  local command
  command=$(awk -v pattern="$1" '$0 ~ pattern { found = 1 }
    found && /^    / { sub(/^    /, ""); print; exit }' "$root/README.md")
  [ -n "$command" ] || fail "README.md has no command after '$1'"
  echo "$command"
}
# Every indented line of the block after the line matching $1 in the
# document $2.
doc_block() {
  awk -v pattern="$1" '$0 ~ pattern { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; started = 1; next }
    started { exit }' "$root/$2"
}
# The commands that make the Debian package, word for word from the page on
# building, without the one that installs it.
deb_commands() {
  local commands
  commands=$(doc_block '^A Debian package' doc/building.md | grep -v '^dpkg -i')
  [ -n "$commands" ] || fail "doc/building.md has no package commands"
  echo "$commands"
}
run_command() { readme_command '^Make a new piece in the current directory'; }
test_command() { readme_command '^Build and run every test'; }

# The project's version, as project() gives it.
version=$(sed -n 's/^project(quindelia VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# Checks that every link of every Markdown page under folder $1 (the
# installed README and its pages) leads to a file that is there.
links_lead_somewhere() {
  local page target broken=0
  while IFS= read -r page; do
    while IFS= read -r target; do
      case $target in http://*|https://*|'') continue ;; esac
      [ -e "$(dirname "$page")/$target" ] ||
        { echo "$page links to $target, which is not there"; broken=1; }
    done < <(grep -o '](\([^)#]*\)' "$page" | sed 's/^](//')
  done < <(find "$1" -name '*.md')
  [ $broken -eq 0 ] || fail "links in $1 lead nowhere"
  echo "every link of the pages in $1 leads to a file that is there"
}
