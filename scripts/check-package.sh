#!/usr/bin/env bash
# Builds the Debian package, checks what it holds and depends on, unpacks it into a temporary
# root and runs the unpacked program headless.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(scripts/package.sh build-package | tail -n 1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort > "$work/files"
sort > "$work/expected" <<'LIST'
./usr/bin/glyphfall
./usr/libexec/xscreensaver/glyphfall
./usr/share/applications/org.glyphfall.Glyphfall.desktop
./usr/share/applications/screensavers/glyphfall.desktop
./usr/share/doc/glyphfall/changelog.gz
./usr/share/doc/glyphfall/copyright
./usr/share/icons/hicolor/scalable/apps/glyphfall.svg
./usr/share/man/man1/glyphfall.1.gz
./usr/share/xscreensaver/config/glyphfall.xml
LIST
diff -u "$work/expected" "$work/files" || fail "the package holds other files than these"

# The libraries are dpkg-shlibdeps' findings, so a missing one means the computation failed.
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "fonts-ipafont-gothic | fonts-vlgothic | fonts-noto-cjk" <<<"$depends" || fail "Depends lacks the fonts: $depends"
for p in libc6 libstdc++6 libx11-6 libxext6 libxrandr2 libgtk-4-1 libglib2.0-0 libfreetype6 \
         libfontconfig1 libpng16-16; do
  grep -Eq "(^|, )${p//+/\\+}( \(|,|$)" <<<"$depends" || fail "Depends lacks $p: $depends"
done
lintian --fail-on error,warning "$deb" 2>&1 | grep -v "running with root privileges" || true
lintian --fail-on error,warning "$deb" >/dev/null 2>&1 || fail "lintian found errors or warnings"

root="$work/root"
dpkg-deb -x "$deb" "$root"
program="$root/usr/bin/glyphfall"
# Five seconds of rain at 640x360: columns start after random delays, so an earlier frame, or one
# with only a handful of columns, can still be almost black; this one has rain to spare.
out=$(env -u DISPLAY -u XSCREENSAVER_WINDOW XDG_CONFIG_HOME="$work/config" \
      "$program" --headless --frames 300 --size 640x360 --out "$work/frame.png")
[[ $out =~ ^frames=300\ size=640x360\  ]] || fail "unexpected summary: $out"
[ "$(identify -format %wx%h "$work/frame.png")" = 640x360 ] || fail "the frame is not 640x360"
green=$(convert "$work/frame.png" -fx 'g > 0.25 && g > 2*r && g > 2*b' -format '%[fx:mean]' info:)
awk -v g="$green" 'BEGIN { exit !(g > 0.001) }' || fail "the frame shows no green glyphs ($green)"

# The manual page names every option and variable of --help, and formats without warnings.
page="$root/usr/share/man/man1/glyphfall.1.gz"
manual=$(MANWIDTH=80 man --warnings -l "$page" 2>"$work/man-warnings")
[ -s "$work/man-warnings" ] && { cat "$work/man-warnings" >&2; fail "the manual page has formatting warnings"; }
for word in $("$program" --help | grep -oE -- '(^|[[:space:](])--?[a-z][a-z-]*[a-z]|\b[A-Z][A-Z_]{3,}\b' |
             tr -d ' (' | sort -u); do
  grep -qF -- "$word" <<<"$manual" || fail "the manual page does not mention $word"
done
# An alternating font macro (.BR, .IR, ...) joins its arguments without spaces: two words, or a
# comma and a word, given as two of them run together in the rendered page.
joined=$(zcat "$page" | perl -ne 'next unless /^\.(BR|RB|IR|RI|BI|IB)\s+(.*)$/;
  my @a = grep { defined } ($2 =~ /"([^"]*)"|(\S+)/g);
  for my $i (0 .. $#a - 1) { if ($a[$i] =~ /(\w\w|[,;:)])$/ && $a[$i + 1] =~ /^\w\w/) { print "line $.: $_"; last } }')
[ -z "$joined" ] || fail "the manual page runs words together: $joined"
for status in 0 1 2; do grep -Eq "^ {7}$status\b" <<<"$manual" || fail "the manual page lacks exit status $status"; done

desktop-file-validate "$root/usr/share/applications/org.glyphfall.Glyphfall.desktop"
grep -qx 'Exec=glyphfall --configure' "$root/usr/share/applications/org.glyphfall.Glyphfall.desktop" ||
  fail "the desktop entry does not open the options window"
saver="$root/usr/share/applications/screensavers/glyphfall.desktop"
desktop-file-validate "$saver"
grep -qx 'Exec=glyphfall --root' "$saver" && grep -qx 'Categories=Screensaver;' "$saver" ||
  fail "the screen-saver entry does not run glyphfall --root as a screen saver"
[ "$(readlink -f "$root/usr/libexec/xscreensaver/glyphfall")" = "$(readlink -f "$program")" ] ||
  fail "the modules' folder does not link to the program"
xml="$root/usr/share/xscreensaver/config/glyphfall.xml"
xmllint --noout "$xml"
[ "$(xmllint --xpath 'string(/screensaver/@name)' "$xml")" = glyphfall ] || fail "the module is not named glyphfall"
[ "$(xmllint --xpath 'string(/screensaver/command/@arg)' "$xml")" = --root ] || fail "the module does not run --root"
# Every flag the daemon's dialog may write is one the program takes. Run where a bad option is
# status 2 (headless, not --root), each slider at its ends and default, the colour entry with a
# colour, each check box's flag.
xml_args=()
for i in $(seq "$(xmllint --xpath 'count(//number)' "$xml")"); do
  arg=$(xmllint --xpath "string((//number)[$i]/@arg)" "$xml")
  for at in low high default; do
    xml_args+=("${arg//%/$(xmllint --xpath "string((//number)[$i]/@$at)" "$xml")}")
  done
done
for i in $(seq "$(xmllint --xpath 'count(//string)' "$xml")"); do
  xml_args+=("$(xmllint --xpath "string((//string)[$i]/@arg)" "$xml" | sed 's/%/ff8000/')")
done
for i in $(seq "$(xmllint --xpath 'count(//boolean)' "$xml")"); do
  for at in arg-set arg-unset; do
    arg=$(xmllint --xpath "string((//boolean)[$i]/@$at)" "$xml")
    [ -n "$arg" ] && xml_args+=("$arg")
  done
done
for arg in "${xml_args[@]}"; do
  # shellcheck disable=SC2086  # "--speed 1.0" is two words on the daemon's command line too
  env -u DISPLAY -u XSCREENSAVER_WINDOW XDG_CONFIG_HOME="$work/config" \
    "$program" --headless --frames 1 --size 16x16 $arg >/dev/null 2>"$work/arg.err" ||
    fail "the program refuses the dialog's '$arg': $(cat "$work/arg.err")"
done
# ... and the dialog offers every setting and the frame rate.
for flag in --speed --density --font-scale --glow --bloom --color --crt --no-depth-blur --no-dynamics \
            --messages --fps; do
  printf '%s\n' "${xml_args[@]}" | grep -q -- "^$flag\( \|$\)" || fail "the module's XML offers no $flag"
done
xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/glyphfall.svg"
echo "check-package: $deb is sound"
