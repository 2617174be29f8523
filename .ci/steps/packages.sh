# What a fresh Debian machine lacks, after one `apt-get update`, in two
# parts. Here, what the steps up to the fuzzers need: compilers and tools,
# the audio programs' libraries, a German locale for either byte order. The
# rest (.ci/packages-later.sh) is installed in the background while those
# steps build and test, the downloads and dpkg's unpacking beside the
# compilers; the step packages-ready waits for it.
# FluidSynth's headers take either JACK's; the one asked for here (jackd2's)
# is the one that 32-bit wine's libraries need, which could not be installed
# beside the other without removing it.
packages=(
  cmake g++ clang libgtest-dev googletest libclang-rt-dev locales valgrind
  clang-tidy cppcheck groff python3 faketime file pkg-config procps
  libjack-jackd2-dev libfluidsynth-dev libopusenc-dev libebur128-dev libmp3lame-dev libxml2-dev
)
source .ci/packages-later.sh

# qemu-user runs the other architectures' programs, and 32-bit wine where the
# kernel runs no i386 programs; bookworm's is too old (see
# .ci/packages-later.sh). Its source is the machine's own Debian source with
# the suite changed, so CI goes through whatever mirror the machine is
# configured for. The derivation is tried on a table of sources files first.
source .ci/backports-source.sh
bash .ci/backports-source-test.sh
codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
if ! new_enough_qemu && ! grep -q "$codename-backports" <<<"$(apt-cache policy)"; then
  derived=$(backports_source /etc/apt "$codename") || fail "cannot add $codename-backports for qemu-user"
  case $(head -n 1 <<<"$derived") in
    one-line) extension=list ;;
    *) extension=sources ;;
  esac
  tail -n +2 <<<"$derived" >/etc/apt/sources.list.d/quindelia-backports.$extension
  cat /etc/apt/sources.list.d/quindelia-backports.*
fi
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386

need=() missing_later=no
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
for package in "${later_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing_later=yes
done
# dpkg's syncs and man-db's index after every package are most of an
# install's time on a fresh machine; a machine that loses power during CI is
# set up again anyway, and the manual pages are found by name.
# debconf's database is locked while an apt or a dpkg configures packages
# (a machine's own updates): the setting is tried again, every second for up
# to ten minutes, while debconf says so.
errors=$(mktemp)
for try in $(seq 601); do
  [ "$try" -le 600 ] || fail "debconf's database was locked by another for ten minutes"
  echo 'man-db man-db/auto-update boolean false' | debconf-set-selections 2>"$errors" && break
  grep -q 'is locked by another process' "$errors" || { cat "$errors"; fail "debconf-set-selections"; }
  sleep 1
done
rm -f "$errors"
if [ ${#need[@]} -gt 0 ] || [ $missing_later = yes ] || ! new_enough_qemu; then
  apt-get update -qq -o DPkg::Lock::Timeout=600 || fail "apt-get update"
fi
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}"
  apt_install "${need[@]}"
fi

# A second locale, to show that file names stay English, made where glibc
# finds it through LOCPATH rather than into the system's locales; and the
# same for big-endian C libraries, which read only their own byte order.
if [ ! -d "$locale_dir/de_DE.UTF-8" ]; then
  mkdir -p "$locale_dir"
  localedef -i de_DE -f UTF-8 "$locale_dir/de_DE.UTF-8"
fi
if [ ! -d "$locale_dir-big-endian/de_DE.UTF-8" ]; then
  mkdir -p "$locale_dir-big-endian"
  localedef --big-endian -i de_DE -f UTF-8 "$locale_dir-big-endian/de_DE.UTF-8"
fi
day=$(LC_ALL=de_DE.UTF-8 date -u -d @0 +%A)
[ "$day" = Donnerstag ] || fail "the German locale in $locale_dir gives '$day'"
echo "German day names from the locale in $locale_dir: $day"

# The rest, in a session of its own (so that .ci/run can end it if a step
# fails first); its log and, once it ends, its status go to build-packages/,
# and its temporary files to build-packages/tmp, which outlives this step's
# own $TMPDIR and goes when the install ends.
rm -rf build-packages
mkdir -p build-packages/tmp
TMPDIR=$root/build-packages/tmp setsid bash -c 'status=0
  bash -euo pipefail -c "source .ci/lib.sh; source .ci/packages-later.sh; install_later" || status=$?
  rm -rf build-packages/tmp
  echo $status >build-packages/status.new
  mv build-packages/status.new build-packages/status' \
  >build-packages/log 2>&1 </dev/null &
echo $! >build-packages/pid
echo "the other packages are being installed in the background (build-packages/log)"
