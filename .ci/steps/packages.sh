# What a fresh Debian machine lacks, installed here for every step after one
# `apt-get update`: compilers and tools, Debian's cross compilers for the
# other architectures, wine, a qemu recent enough for all of them, the audio
# programs' libraries and the radio's server, the engraving programs, the
# WebAssembly toolchain and Chromium, the page's npm packages, and a German
# locale for either byte order. FluidSynth's headers take either JACK's; the
# one asked for here (jackd2's) is the one that 32-bit wine's libraries
# need, which could not be installed beside the other without removing it.
packages=(
  cmake g++ clang libgtest-dev googletest libclang-rt-dev locales valgrind
  clang-tidy cppcheck groff python3 python3-mido python3-numpy
  python3-matplotlib fluidsynth fluid-soundfont-gm faketime
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386
  libstdc++6:i386 dpkg-dev devscripts lintian man-db file unzip pkg-config
  libjack-jackd2-dev libfluidsynth-dev libopusenc-dev
  "${cross_triples[@]/#/g++-}"
  icecast2 opus-tools systemd iproute2 util-linux      # the radio
  libxml2-dev libxml2-utils musescore3 lilypond         # the scores
  lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32 nodejs chromium librsvg2-bin  # the page
)
# Debian's own nodejs comes without npm, which is a package of its own.
command -v npm >/dev/null || packages+=(npm)

# qemu-user runs the other architectures' programs, and 32-bit wine where the
# kernel runs no i386 programs. Wine needs a qemu that honours
# MAP_FIXED_NOREPLACE: bookworm's 7.2 does not (wine then fails with "failed
# to map the shared user data"), 8 and later do; bookworm-backports has
# 10.0, which also ships Debian's binfmt_misc lines for each architecture.
# Its source is the machine's own Debian source with the suite changed, so
# CI goes through whatever mirror the machine is configured for.
# The derivation is tried on a table of sources files first.
source .ci/backports-source.sh
bash .ci/backports-source-test.sh
new_enough_qemu() {
  command -v qemu-i386 >/dev/null && [ -d /usr/share/qemu/binfmt.d ] &&
    grep -qE 'version ([89]|[1-9][0-9])\.' <<<"$(qemu-i386 --version)"
}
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

need=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
done
if [ ${#need[@]} -gt 0 ] || ! new_enough_qemu; then
  # dpkg's syncs and man-db's index after every package are most of an
  # install's time on a fresh machine; a machine that loses power during CI
  # is set up again anyway, and the manual pages are found by name.
  echo 'man-db man-db/auto-update boolean false' | debconf-set-selections
  apt_install() {
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-remove \
      -o Dpkg::Options::=--force-unsafe-io "$@" >/dev/null ||
      fail "apt-get could not install $*"
  }
  apt-get update -qq || fail "apt-get update"
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}"
    apt_install "${need[@]}"
  fi
  # Without its recommends: they register 33 architectures with binfmt_misc.
  new_enough_qemu || apt_install --no-install-recommends -t "$codename-backports" qemu-user
fi
qemu-i386 --version | head -n 1

# The page's npm packages, once for every step that uses them.
(cd web && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci in web/"
cp web/package-lock.json web/node_modules/.installed-package-lock.json

# Whether the kernel runs i386 programs itself, probed with the loader of the
# i686 cross libraries. Where it does not, qemu-user runs them, registered
# with binfmt_misc below: the 32-bit Linux build and 32-bit wine for the
# 32-bit Windows build.
if grep -qs '^interpreter .*qemu' /proc/sys/fs/binfmt_misc/qemu-i386; then
  native_i386=no
elif /usr/i686-linux-gnu/lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  native_i386=yes
else
  native_i386=no
fi
echo "the kernel runs i386 programs: $native_i386"

# Let the kernel hand the other architectures' programs to qemu, with
# Debian's own binfmt_misc lines, so that the tests can start the program
# as a user would: i386 only where the kernel does not run it. The F flag
# opens the interpreter now, so an entry from before an upgrade is made anew.
[ -w /proc/sys/fs/binfmt_misc/register ] ||
  mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
for triple in "${cross_triples[@]}"; do
  cpu=$(qemu_cpu "$triple")
  if [ "$cpu" = i386 ] && [ "$native_i386" = yes ]; then continue; fi
  if [ -e /proc/sys/fs/binfmt_misc/qemu-$cpu ]; then
    echo -1 >/proc/sys/fs/binfmt_misc/qemu-$cpu
  fi
  cat /usr/share/qemu/binfmt.d/qemu-$cpu.conf >/proc/sys/fs/binfmt_misc/register
done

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
# Each must give German day names: a missing locale would give English
# ones. The big-endian one is read by a big-endian program under qemu.
day=$(LC_ALL=de_DE.UTF-8 date -u -d @0 +%A)
[ "$day" = Donnerstag ] || fail "the German locale in $locale_dir gives '$day'"
day_name=$(mktemp -d)
cat >"$day_name/day.cpp" <<'CPP'
#include <clocale>
#include <cstdio>
#include <ctime>
int main() {
  if (!std::setlocale(LC_ALL, "")) return 1;
  std::tm day{};
  day.tm_wday = 4;
  char name[64];
  std::strftime(name, sizeof name, "%A", &day);
  std::puts(name);
}
CPP
s390x-linux-gnu-g++ -o "$day_name/day" "$day_name/day.cpp"
day=$(LOCPATH=$locale_dir-big-endian LC_ALL=de_DE.UTF-8 \
  qemu-s390x -L /usr/s390x-linux-gnu "$day_name/day") || day="no locale"
[ "$day" = Donnerstag ] ||
  fail "the big-endian German locale in $locale_dir-big-endian gives '$day'"
rm -rf "$day_name"
echo "German day names from both locales: $day"
