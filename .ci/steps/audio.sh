# A fresh piece, the shortest and the longest, rendered as doc/composer.md shows,
# and the audio checked against each piece; the piano roll of the fresh one.
dir=$(mktemp -d)
render() {  # renders $1 and checks the audio against the piece
  local piece=$1
  fluidsynth -ni -F "${piece%.mid}.wav" -r 44100 /usr/share/sounds/sf2/FluidR3_GM.sf2 "$piece" >/dev/null
  "$root/.ci/check_render.py" "$piece" "${piece%.mid}.wav"
}
cd "$dir"
piece=$("$root/build/quindelia" | sed -n 's/^My new piano piece is in the file \(.*\)\.$/\1/p')
[ -f "$piece" ] || fail "no piece named in the report"
render "$piece"
"$root/build/tests/piece_of_seed" -15778 shortest.mid
render shortest.mid
"$root/build/tests/piece_of_seed" 10383 longest.mid
render longest.mid
"$root/tools/piano_roll.py" "$piece" roll.png
file roll.png | grep -q "PNG image data"
cd "$root"
rm -rf "$dir"
