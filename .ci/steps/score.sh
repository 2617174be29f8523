# The scores, checked by readers that this project did not write: all
# 65,536 scores written and pinned by one digest, every 8th of them checked
# against the MusicXML 4.0 schema with libxml2 as it is written; a sample
# read by Verovio, whose notes must be the piece's, and a sample of piano
# scores, whose strikes and releases must be the piece's; the scores of the
# smallest and the largest MIDI file engraved by MuseScore and LilyPond
# without a complaint, with their piano scores, and every
# 1,024th piano score checked against the schema; and the score command on
# a piece that the installed-free build just made. The digest of all 65,536 scores pins
# them, as the pieces' bytes are pinned: a commit that changes a rule of the
# score on purpose sets the new one here and says why.
scores_digest=38913271a8926f9e8c1fa708f5137fd3684c2a516453990aa8a03757d85561a6
schema=$root/third_party/musicxml-4.0
export XML_CATALOG_FILES=$schema/catalog.xml
# The smallest and the largest MIDI file (2,614 and 7,483 bytes, as the test
# of every piece pins them), and the shortest and the longest piece in time.
smallest=12822 largest=-19839 shortest=-15778 longest=10383
[ -x "$root/build/tests/scores_against_schema" ] ||
  fail "build/tests/scores_against_schema was not built (libxml2-dev missing?)"

# All 65,536 written, a half on each core, every 8th validated in memory;
# each half prints a digest per 1,024 seeds, in seed order. Validating is
# five times the work of writing, and the digest holds the scores to the
# bytes that were validated in full when it was pinned: a commit that pins
# a new digest runs this with SCHEMA_STRIDE=1, all 65,536 validated (314 s
# on two cores, where every 8th takes about 75 s).
began=$(date +%s)
digests=$(mktemp -d)
pids=()
for half in "-32768 -1" "0 32767"; do
  "$root/build/tests/scores_against_schema" "$schema/musicxml.xsd" $half "${SCHEMA_STRIDE:-8}" \
    >"$digests/${half%% *}" 2>"$digests/${half%% *}.log" &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || { cat "$digests"/*.log | head -n 40; fail "a score is not valid MusicXML 4.0"; }
done
cat "$digests"/*.log
echo "65,536 scores written, those above valid against the MusicXML 4.0 schema, in $(( $(date +%s) - began )) s"
digest=$(cat "$digests/-32768" "$digests/0" | sha256sum | cut -d ' ' -f 1)
rm -rf "$digests"
[ "$digest" = "$scores_digest" ] ||
  fail "the scores' digest is $digest, not $scores_digest: a score changed"
echo "the 65,536 scores' digest is the one pinned"

# Verovio reads the notes back from a sample: the smallest and the largest
# file, the shortest and the longest piece, seeds 0 and -32768, and every
# 211th seed, 316 pieces in all.
began=$(date +%s)
sample=$(mktemp -d)
for seed in 0 -32768 $smallest $largest $shortest $longest $(seq -32768 211 32767); do
  "$root/build/tests/score_of_seed" "$seed" "$seed" "$sample"
done
ls "$sample"/*.musicxml | split -n r/2 - "$sample/list-"
pids=()
for list in "$sample"/list-*; do
  (cd web && xargs node tools/score-to-midi.mjs <"$list") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "Verovio could not read a score"; done
/usr/bin/python3 .ci/check_score_notes.py "$sample"
echo "Verovio: $(ls "$sample"/*.verovio.mid | wc -l) scores in $(( $(date +%s) - began )) s"

# And the piano scores (quindelia-score --piano) of the smallest and the
# largest file, the shortest and the longest piece and every 1,024th seed,
# 68 pieces: every strike and release of the piece, all voices together.
began=$(date +%s)
piano=$sample/piano
mkdir "$piano"
for seed in $smallest $largest $shortest $longest $(seq -32768 1024 32767); do
  "$root/build/tests/score_of_seed" --piano "$seed" "$seed" "$piano" >/dev/null
done
ls "$piano"/*.musicxml | split -n r/2 - "$sample/piano-list-"
pids=()
for list in "$sample"/piano-list-*; do
  (cd web && xargs node tools/score-to-midi.mjs <"$list") &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "Verovio could not read a piano score"; done
/usr/bin/python3 .ci/check_score_notes.py --piano "$piano"
echo "Verovio: $(ls "$piano"/*.verovio.mid | wc -l) piano scores in $(( $(date +%s) - began )) s"

# Engraving programs: MuseScore 3 and LilyPond make PDF files of the scores
# of the smallest and the largest file, the two at once on the two cores.
# MuseScore reports import errors in what it prints and still exits 0;
# musicxml2ly warns of what it cannot import, and LilyPond of failed bar
# checks and of bars too long or too short (its warnings about fitting
# systems on a page are about layout, not the score).
engrave() {  # engraves the score $1 (SEED or SEED.piano) of the sample, in a folder of its own
  local seed=$1 dir=$sample/engraved-$1
  mkdir "$dir"
  cp "$sample/$seed.musicxml" "$dir/"
  cd "$dir"
  # ./ before each name: a negative seed's name would read as an option.
  QT_QPA_PLATFORM=offscreen musescore3 -o "./$seed.musescore.pdf" "./$seed.musicxml" \
    >musescore.log 2>&1 || { cat musescore.log; fail "MuseScore failed on $seed"; }
  if grep -iE 'error|warning|no instrument' musescore.log; then
    fail "MuseScore complained about the score of seed $seed"
  fi
  [ -s "$seed.musescore.pdf" ] || fail "MuseScore made no PDF of seed $seed"
  (musicxml2ly --output="./$seed.ly" "./$seed.musicxml" >lilypond.log 2>&1 &&
    lilypond --pdf --output="$seed.lilypond" "./$seed.ly" >>lilypond.log 2>&1) ||
    { cat lilypond.log; fail "LilyPond failed on seed $seed"; }
  if grep -iE 'error|musicxml2ly: warning|barcheck|bar check|too long|too short' lilypond.log; then
    fail "LilyPond complained about the score of seed $seed"
  fi
  [ -s "$seed.lilypond.pdf" ] || fail "LilyPond made no PDF of seed $seed"
  echo "seed $seed: MuseScore and LilyPond engraved it without a complaint"
}
# The piano scores (quindelia-score --piano) of the smallest and the
# largest file too, and every 1,024th piano score against the schema,
# beside them.
cp "$piano/$smallest.piano.musicxml" "$piano/$largest.piano.musicxml" "$sample/"
"$root/build/tests/scores_against_schema" --piano "$schema/musicxml.xsd" -32768 32767 1024 \
  >/dev/null 2>"$sample/piano-schema.log" &
piano_schema=$!
pids=()
for seed in $smallest $largest $smallest.piano $largest.piano; do
  (engrave "$seed") >"$sample/engrave-$seed.log" 2>&1 &
  pids+=("$!:$seed")
done
engraved=0
for entry in "${pids[@]}"; do
  wait "${entry%%:*}" || engraved=1
  cat "$sample/engrave-${entry#*:}.log"
done
[ $engraved -eq 0 ] || fail "the engraving programs failed or complained (above)"
wait "$piano_schema" || { head -n 40 "$sample/piano-schema.log"; fail "a piano score is not valid MusicXML 4.0"; }
cat "$sample/piano-schema.log"
cd "$root"

# The command itself, on a piece the program made: the score beside it,
# byte for byte the one the sample holds for that seed.
piece_dir=$(mktemp -d)
(cd "$piece_dir" && TZ=UTC "$root/build/quindelia" >/dev/null)
name=$(cd "$piece_dir" && ls Piece_*.mid)
seed=$(seed_of_name "$name")
written=$(cd "$piece_dir" && "$root/build/quindelia-score" "$name")
[ "$written" = "${name%.mid}.musicxml" ] || fail "quindelia-score printed '$written'"
"$root/build/tests/score_of_seed" "$seed" "$seed" "$piece_dir"
cmp "$piece_dir/$written" "$piece_dir/$seed.musicxml" ||
  fail "the score of $name is not the score of seed $seed"
echo "quindelia-score wrote $written, the score of seed $seed"
rm -rf "$sample" "$piece_dir"
