# The commands of the doc/ pages, word for word, where a machine without a
# screen, a sound card or systemd can run them, in a scratch folder that
# sees README's build as ./build and the tools as ./tools; each one's result
# checked. Run in the order of a reader who follows them: a piece, its
# sound and its roll, the piece of 13:42:37 again, its score and its
# engravings, its audio, the radio's chain, an Icecast server by hand and
# the radio live on it. First, that doc/building.md's map of the code names
# every source file and no file that is gone.
/usr/bin/python3 .ci/check_code_map.py
work=$(mktemp -d)
chmod 755 "$work"  # Icecast, as nobody, reads its configuration here
ln -s "$root/build" "$work/build"
ln -s "$root/tools" "$work/tools"
cd "$work"
block() {  # the block after the line matching $1 in doc/$2; fails if none
  local text
  text=$(doc_block "$1" "doc/$2")
  [ -n "$text" ] || fail "doc/$2 has no block after '$1'"
  echo "$text"
}
run_block() {  # runs that block in this folder, echoed as it goes
  local text
  text=$(block "$1" "$2")
  echo "doc/$2:"; sed 's/^/  $ /' <<<"$text"
  bash -euo pipefail -c "$text" || fail "a command of doc/$2 failed (above)"
}

# doc/composer.md: a run and its report, as the page shows it but for the name.
shown=$(block '^## What a run prints and writes' composer.md)
command=$(head -n 1 <<<"$shown")
[ "${command:0:2}" = '$ ' ] || fail "doc/composer.md's run does not start with a prompt"
report=$(eval "${command:2}")
name=$(sed -n 's/^My new piano piece is in the file \(.*\)\.$/\1/p' <<<"$report")
[ "$report" = "$(tail -n +2 <<<"$shown" | sed "s/Piece_Sun_Dec_13_13_42_37_2026.mid/$name/")" ] ||
  fail "the report is not the one doc/composer.md shows: $report"
# The render and the roll in one shell: the roll's command takes the
# render's $piece.
text="$(block '^or render the newest piece' composer.md)
$(block '^To see a piece' composer.md)"
echo "doc/composer.md:"; sed 's/^/  $ /' <<<"$text"
bash -euo pipefail -c "$text" || fail "a command of doc/composer.md failed (above)"
"$root/.ci/check_render.py" "$name" "${name%.mid}.wav"
file roll.png | grep -q "PNG image data" || fail "no piano roll in roll.png"
run_block '^To make a piece again' composer.md
again=Piece_Sun_Dec_13_13_42_37_2026.mid
"$root/build/tests/piece_of_seed" "$(seed_of_name $again)" expected.mid
cmp "$again" expected.mid || fail "$again is not the piece of its second"

# doc/score.md: the score of that piece, and its engravings.
run_block 'notation programs open and print as it stands' score.md
run_block 'install lilypond' score.md
for pdf in score.pdf "${again%.mid}.pdf"; do
  [ -s "$pdf" ] || fail "doc/score.md's commands made no $pdf"
done

# doc/audio-and-radio.md: the audio of that piece, the chain of its second.
run_block '^## quindelia-audio' audio-and-radio.md
"$root/.ci/check_opus.py" "$again" "${again%.mid}.opus" "${again%.mid}"
run_block '^What a radio started at this second would send' audio-and-radio.md
"$root/.ci/check_chain.py" chain.opus "$(date -u -d '2026-12-13 13:42:37' +%s)" 3 \
  "$root/build/tests/piece_of_seed"
# Its two joins as heard: at most 3 s below -50 dBFS, and the piece before
# silent when the next begins.
"$root/.ci/chain_joins.py" chain.opus || fail "the joins of the chain"

# An Icecast server by hand, with the first configuration of the page, and the
# radio live on it: what vlc would play, fetched for a few seconds. Both
# run in the background, in a network namespace of their own (lib.sh),
# where port 8000 is free whatever else this machine serves; the trap
# stops them, also when a check fails.
awk '/^```xml$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
  "$root/doc/audio-and-radio.md" >icecast.xml
grep -q '<port>8000</port>' icecast.xml || fail "no Icecast configuration in doc/audio-and-radio.md"
icecast_block=$(block 'named in a copy of the file' audio-and-radio.md)
echo "doc/audio-and-radio.md:"; sed 's/^/  $ /' <<<"$icecast_block"
head -n -1 <<<"$icecast_block" | bash -euo pipefail || fail "the by-hand Icecast's preparation"
# bash -c runs a lone command in its own process: $! is Icecast itself.
"${own_network[@]}" bash -c "$(tail -n 1 <<<"$icecast_block")" >icecast.out 2>&1 &
icecast=$!
radio=
trap 'kill $icecast $radio 2>/dev/null || true' EXIT
network=$(network_of $icecast)
for _ in $(seq 100); do  # until it listens, within 10 s
  nsenter --net="$network" bash -c '(exec 3<>/dev/tcp/127.0.0.1/8000)' 2>/dev/null && break
  kill -0 $icecast 2>/dev/null || { cat icecast.out; fail "the by-hand Icecast ended"; }
  sleep 0.1
done
radio_block=$(block '^Then start the radio with the source password' audio-and-radio.md)
echo "doc/audio-and-radio.md:"; sed 's/^/  $ /' <<<"$radio_block"
grep -q '^vlc http://127.0.0.1:8000/quindelia.opus$' <<<"$radio_block" ||
  fail "doc/audio-and-radio.md listens otherwise than with vlc: change this check"
nsenter --net="$network" bash -c "$(head -n 1 <<<"$radio_block")" >radio.out 2>&1 &
radio=$!
# The first piece is rendered before the radio goes on the air: up to two
# minutes on a busy machine, looked for every second.
for _ in $(seq 120); do
  nsenter --net="$network" curl -sf --max-time 3 -o heard.opus http://127.0.0.1:8000/quindelia.opus || true
  [ -s heard.opus ] && break
  kill -0 $radio 2>/dev/null || { cat radio.out; fail "the radio ended"; }
  sleep 1
done
[ "$(head -c 4 heard.opus)" = OggS ] && grep -q OpusHead heard.opus ||
  { cat radio.out; fail "what a listener gets is not Ogg Opus"; }
# The MP3 mount beside it, from the same radio: MPEG-1 Layer III frames at
# 128 kb/s and 48 kHz (FF FB 94), for a second.
grep -q '^vlc http://127.0.0.1:8000/quindelia.mp3$' <<<"$radio_block" ||
  fail "doc/audio-and-radio.md does not listen to the MP3 mount with vlc: change this check"
nsenter --net="$network" curl -s --max-time 1 -o heard.mp3 http://127.0.0.1:8000/quindelia.mp3 || true
LC_ALL=C grep -qa $'\xff\xfb\x94' heard.mp3 ||
  { cat radio.out; fail "what a listener of the MP3 mount gets is not MP3 at 128 kb/s"; }
kill -TERM $radio
status=0
wait $radio || status=$?
[ $status -eq 0 ] || { cat radio.out; fail "the radio ended with status $status on SIGTERM"; }
for mount in quindelia.opus quindelia.mp3; do
  grep -q "^connected to 127.0.0.1:8000/$mount\$" radio.out ||
    { cat radio.out; fail "the radio did not say it connected to /$mount"; }
done
echo "the radio, live on the by-hand Icecast: $(stat -c %s heard.opus) bytes of Ogg Opus in 3 s," \
  "$(stat -c %s heard.mp3) bytes of MP3 in 1 s"
kill $icecast
wait $icecast || true
trap - EXIT
cd "$root"
rm -rf "$work"

# doc/building.md: the benchmarks, and the instructions of a whole run
# within the figure the page gives.
cd "$(mktemp -d)"
work=$PWD
ln -s "$root/build" build
run_block '^writing its score; they are built with the tests' building.md
counted=$(block '^Count the instructions of a whole run' building.md)
echo "doc/building.md:"; sed 's/^/  $ /' <<<"$counted"
instructions=$(bash -euo pipefail -c "$counted" 2>&1 | sed -n 's/.*Collected : \([0-9]*\)$/\1/p')
[ -n "$instructions" ] && [ "$instructions" -lt 1500000 ] ||
  fail "a whole run takes ${instructions:-no count of} instructions, not under 1,500,000"
echo "a whole run: $instructions instructions"
cd "$root"
rm -rf "$work"
