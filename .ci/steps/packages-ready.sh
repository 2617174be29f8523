# Waits for the packages that the packages step installs in the background,
# and shows what that install printed; fails if it failed. A fresh machine's
# install takes some minutes: the bound is for one that hangs.
for _ in $(seq 3600); do
  [ -f build-packages/status ] && break
  sleep 1
done
cat build-packages/log
[ -f build-packages/status ] || fail "the packages' install did not end within an hour"
[ "$(cat build-packages/status)" = 0 ] || fail "the packages' install failed (above)"
