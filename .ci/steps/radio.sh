# The audio programs: quindelia-audio's files checked against their pieces
# (a fresh piece, the shortest and the longest), the first piece of the
# chain to a file and to standard output, and the
# radio live against Icecast, a relay and 200 listeners (.ci/radio_live.py)
# and against fake servers that fail in every way it must survive
# (.ci/radio_faults.py).
# The programs are those of README's test build.
for program in quindelia-audio quindelia-radio; do
  [ -x "build/$program" ] || fail "build/$program was not built: configure says why"
done
dir=$(mktemp -d)
cd "$dir"

# Live, against Icecast, and through the faults of a network and a server
# (.ci/radio_faults.py), and as the unit runs it (.ci/radio_service.py),
# each in a session of its own: the processes it started (Icecast, the
# radios, the relays, the fake servers) are known by that session, not by
# their names among all the machine's processes, where another build's may
# run. The three run at once, beside the checks of quindelia-audio below:
# each has a network namespace of its own (its own ports), and each waits
# for what it checks rather than for a time. Each one's output is kept in a
# file and printed in turn once it has ended, in this order.
# A background job of this shell leads no process group, so setsid makes
# it a session's leader without forking: the session's number is its own.
# Waits for session $1 to end, up to 10 s; with "stop", asks it to end
# (SIGTERM: the scripts stop what they started). What is left then is shown
# and killed, and it fails. A session's number is not reused while any
# process of it lives, so only the session's own are signalled.
end_session() {
  local session=$1 _
  if [ "${2:-}" = stop ]; then pkill -TERM -s "$session" || true; fi
  for _ in $(seq 50); do
    pgrep -s "$session" >/dev/null || return 0
    sleep 0.2
  done
  pgrep -s "$session" -a || true
  pkill -KILL -s "$session" || true
  return 1
}
# The sessions started and not yet seen to their end, as
# "session:output file:what they check"; however this step ends, nothing
# of them is left running.
sessions=() sessions_began=$(date +%s)
stop_sessions() {
  local entry
  for entry in "${sessions[@]}"; do end_session "${entry%%:*}" stop || true; done
}
trap stop_sessions EXIT
# Starts "$2 …" in a session of its own, its output to the file $1.
start_session() {
  local output=$1 what=$2 _
  shift 2
  setsid "$@" >"$output" 2>&1 &
  local live=$!
  sessions+=("$live:$output:$what")
  for _ in $(seq 50); do  # until setsid has made the session
    [ "$(ps -o sid= -p $live | tr -d ' ')" = "$live" ] && break
    sleep 0.1
  done
  [ "$(ps -o sid= -p $live | tr -d ' ')" = "$live" ] || fail "$what have no session of their own"
}
# Waits for each session in the order they were started, prints its output
# and how long it took (to its last line, as the output file's time of
# change tells), and fails on the first that failed or left a process.
finish_sessions() {
  local entry live output what status
  while [ ${#sessions[@]} -gt 0 ]; do
    entry=${sessions[0]}
    live=${entry%%:*} output=${entry#*:}
    what=${output#*:} output=${output%%:*}
    status=0
    wait "$live" || status=$?
    cat "$output"
    echo "($what: $(($(stat -c %Y "$output") - sessions_began)) s)"
    [ "$status" -eq 0 ] || fail "$what"
    end_session "$live" || fail "a process of $what was left (above), now killed"
    sessions=("${sessions[@]:1}")
  done
  trap - EXIT
}
start_session live.session "the live checks of the radio" \
  "$root/.ci/radio_live.py" "$root/build/quindelia-radio"
start_session faults.session "the radio's checks through faults" \
  "$root/.ci/radio_faults.py" "$root/build/quindelia-radio"
start_session service.session "the radio as its unit runs it" \
  "$root/.ci/radio_service.py" "$root/build/quindelia-radio" "$root/build/quindelia-radio.service"

# quindelia-audio, as doc/audio-and-radio.md shows it, on five pieces:
# the piece the composer writes, of a second held still, so that the step
# checks the same pieces whatever the clock (this second's piece is the one
# whose notes stand out least from its sound of those measured: see
# check_opus.py), the shortest and the longest, and the quietest and the
# loudest as the piano plays them of 82 pieces measured (-25.8 and -21.5
# LUFS before their gain), each at -16 LUFS with its true peak at most
# -1 dBTP.
piece=$(TZ=UTC faketime -f '2027-01-04 19:51:22' "$root/build/quindelia" |
  sed -n 's/^My new piano piece is in the file \(.*\)\.$/\1/p')
[ "$piece" = Piece_Mon_Jan_04_19_51_22_2027.mid ] || fail "the composer under faketime wrote '$piece'"
"$root/build/tests/piece_of_seed" -15778 shortest.mid
"$root/build/tests/piece_of_seed" 10383 longest.mid
"$root/build/tests/piece_of_seed" -19730 quietest.mid
"$root/build/tests/piece_of_seed" -29351 loudest.mid
# All five at once, each on a core of its own; the longest timed.
TIMEFORMAT='%R %U %S'
audio_checks=()
for midi in "$piece" shortest.mid quietest.mid loudest.mid longest.mid; do
  ( audio=${midi%.mid}.opus
    if [ "$midi" = longest.mid ]; then
      audio=longest-piece.opus
      { time "$root/build/quindelia-audio" longest.mid "$audio" >/dev/null; } 2>longest.times
    else
      [ "$("$root/build/quindelia-audio" "$midi")" = "$audio" ] || fail "quindelia-audio $midi"
    fi
    "$root/.ci/check_opus.py" "$midi" "$audio" "${midi%.mid}" ) >"${midi%.mid}.check" 2>&1 &
  audio_checks+=("$!:$midi")
done
for check in "${audio_checks[@]}"; do
  status=0
  wait "${check%%:*}" || status=$?
  midi=${check#*:}
  cat "${midi%.mid}.check"
  [ "$status" -eq 0 ] || fail "the audio of $midi"
done
read -r wall user system <longest.times
awk -v w="$wall" -v u="$user" -v s="$system" 'BEGIN {
  printf "the longest piece (230.8 s of audio) rendered and encoded in %.2f s of CPU (%.0f times real time), %.2f s of wall time\n", u + s, 230.80 / (u + s), w }'

# The first piece of the chain at a given second, to a file and to standard
# output: the same bytes. The docs step checks the chain of three pieces of
# that second against the rule, with doc/audio-and-radio.md's command.
TZ=UTC faketime -f '2026-12-13 13:42:37' "$root/build/quindelia-radio" --pieces 1 chain.opus
TZ=UTC faketime -f '2026-12-13 13:42:37' "$root/build/quindelia-radio" --pieces 1 - >chain-out.opus
cmp chain-out.opus chain.opus || fail "the same second gave two different chains"
"$root/.ci/loudness.py" chain.opus || fail "the chain's first piece is not at the loudness of the others"
# A closed standard output ends it quietly.
status=0
"$root/build/quindelia-radio" --pieces 2 - 2>"$dir/errors" | head -c 1000 >/dev/null || status=$?
[ "$status" -eq 0 ] && [ ! -s "$dir/errors" ] ||
  fail "a closed standard output: status $status, $(cat "$dir/errors")"
echo "a closed standard output ends --pieces quietly"

# The unit as installed rates 3.0 or lower (OK) in systemd's own review of
# its exposure.
cp "$root/build/quindelia-radio.service" .
rating=$(systemd-analyze security --offline=true --threshold=30 quindelia-radio.service) ||
  fail "the radio's unit is rated above 3.0 by systemd-analyze security: $rating"
echo "$rating" | tail -1

# The live sessions, begun above, seen to their end.
finish_sessions
cd "$root"
rm -rf "$dir"
