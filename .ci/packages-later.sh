# The packages that the steps after the fuzzers need, installed in the
# background while the first steps build and test (started by the packages
# step, awaited by packages-ready): Debian's cross compilers, wine, a qemu
# recent enough for all of them, the radio's server, the engraving programs,
# the WebAssembly toolchain and the three browser engines (Chromium, Firefox
# ESR, WebKitGTK with its WebDriver, a virtual X server and a sound server
# for them), and the page's npm packages; then
# the other architectures registered with binfmt_misc and the big-endian
# locale checked under qemu.
later_packages=(
  python3-mido python3-numpy python3-matplotlib fluidsynth fluid-soundfont-gm
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine wine64 wine32:i386
  libstdc++6:i386 dpkg-dev devscripts lintian man-db unzip
  "${cross_triples[@]/#/g++-}"
  icecast2 opus-tools systemd iproute2 util-linux curl # the radio
  libxml2-utils musescore3 lilypond                     # the scores
  lld-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32
  libclang-rt-14-dev-wasm32 nodejs chromium librsvg2-bin  # the page
  firefox-esr webkit2gtk-driver xvfb xauth pulseaudio pulseaudio-utils  # its other engines
)
# Debian's own nodejs comes without npm, which is a package of its own.
command -v npm >/dev/null || later_packages+=(npm)

# Wine needs a qemu that honours MAP_FIXED_NOREPLACE: bookworm's 7.2 does
# not (wine then fails with "failed to map the shared user data"), 8 and
# later do; bookworm-backports has 10.0, which also ships Debian's
# binfmt_misc lines for each architecture.
new_enough_qemu() {
  command -v qemu-i386 >/dev/null && [ -d /usr/share/qemu/binfmt.d ] &&
    grep -qE 'version ([89]|[1-9][0-9])\.' <<<"$(qemu-i386 --version)"
}

install_later() {
  local need=() package codename native_i386 triple cpu day day_name
  for package in "${later_packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || need+=("$package")
  done
  if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}"
    apt_install "${need[@]}"
  fi
  # Without its recommends: they register 33 architectures with binfmt_misc.
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  new_enough_qemu || apt_install --no-install-recommends -t "$codename-backports" qemu-user
  qemu-i386 --version | head -n 1

  # The page's npm packages, once for every step that uses them.
  (cd web && npm ci --no-audit --no-fund --loglevel=error) || fail "npm ci in web/"
  cp web/package-lock.json web/node_modules/.installed-package-lock.json

  # Whether the kernel runs i386 programs itself, probed with the loader of
  # the i686 cross libraries. Where it does not, qemu-user runs them,
  # registered with binfmt_misc below: the 32-bit Linux build and 32-bit
  # wine for the 32-bit Windows build.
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
  # opens the interpreter now, so an entry from before an upgrade is made
  # anew.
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

  # The big-endian locale (made by the packages step) must give German day
  # names to a big-endian program under qemu: a missing locale would give
  # English ones.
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
  echo "German day names from the big-endian locale: $day"
}
