# shellcheck shell=bash
# backports_source DIR CODENAME prints an APT source for CODENAME-backports,
# derived from the machine's own Debian entry for CODENAME in DIR (normally
# /etc/apt), so that CI goes through whatever mirror the machine is set up
# for. The first line tells the format: "deb822" or "one-line"; the source
# follows. Debian's own entry is the one signed by Debian's archive keyring
# or, where an entry names no keyring, the one whose address ends in
# /debian with the component main: a third party's entry for the same
# codename is never taken. With none found it says so and fails.
backports_source() {
  local dir=$1 codename=$2 file found
  for file in "$dir"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    found=$(awk -v codename="$codename" '
      function debian_uri(list,   n, uris, i, u) {
        n = split(list, uris, /[ \t]+/)
        for (i = 1; i <= n; i++) {
          u = uris[i]; sub(/\/+$/, "", u)
          if (u ~ /\/debian$/) return 1
        }
        return 0
      }
      function flush() {
        if (deb && release && enabled &&
            (signed ? debian_key : debian_uri(uris) && main))
          { printf "%s", paragraph; found = 1; exit }
        paragraph = ""; deb = 0; release = 0; signed = 0; debian_key = 0
        uris = ""; main = 0; enabled = 1; field = ""
      }
      BEGIN { enabled = 1 }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (field == "signed-by" && /debian-archive-keyring/) debian_key = 1
                 paragraph = paragraph $0 "\n"; next }
      {
        field = tolower($1); sub(/:$/, "", field)
        value = $0; sub(/^[^:]*:[ \t]*/, "", value)
      }
      field == "types" { if ((" " value " ") ~ /[ \t]deb[ \t]/) deb = 1 }
      field == "uris" { uris = value }
      field == "components" { if ((" " value " ") ~ /[ \t]main[ \t]/) main = 1 }
      field == "enabled" { if (tolower(value) == "no") enabled = 0 }
      field == "signed-by" { signed = 1; if (value ~ /debian-archive-keyring/) debian_key = 1 }
      field == "suites" {
        if ((" " value " ") ~ ("[ \t]" codename "[ \t]")) release = 1
        paragraph = paragraph "Suites: " codename "-backports\n"; next
      }
      { paragraph = paragraph $0 "\n" }
      END { if (!found) flush() }' "$file")
    if [ -n "$found" ]; then printf 'deb822\n%s\n' "$found"; return 0; fi
  done
  # One-line entries: "deb [options] URI suite components...".
  for file in "$dir"/sources.list "$dir"/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    found=$(awk -v codename="$codename" '
      $1 != "deb" { next }
      {
        options = ""; i = 2
        if ($i ~ /^\[/) {
          while (i <= NF && $i !~ /\]$/) { options = options " " $i; i++ }
          options = options " " $i; i++
        }
        uri = $i; suite = $(i + 1); main = 0
        for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
        if (suite != codename) next
        u = uri; sub(/\/+$/, "", u)
        if (options ~ /signed-by=/ ? options ~ /debian-archive-keyring/ \
                                   : u ~ /\/debian$/ && main) {
          $(i + 1) = codename "-backports"; print; exit
        }
      }' "$file")
    if [ -n "$found" ]; then printf 'one-line\n%s\n' "$found"; return 0; fi
  done
  echo "no Debian source for $codename in $dir to derive $codename-backports from" >&2
  return 1
}
