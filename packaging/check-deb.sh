#!/usr/bin/env bash
# check-deb.sh CPACK BUILD_DIR OUT_DIR SOURCE_DIR
# Builds the .deb from a built tree with CPack, then checks its control fields, its file list
# (dpkg -c) and the desktop entry (desktop-file-validate) and icons inside it.
set -euo pipefail
cpack=$1 build=$2 out=$3 src=$4
id=io.talvo.desktop.sports
fail=0
bad() { echo "FAIL: $*" >&2; fail=1; }

rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  exit 1
fi
shopt -s nullglob
debs=("$out"/*.deb)
[ ${#debs[@]} = 1 ] || { echo "FAIL: expected one .deb in $out, found ${#debs[@]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = talvo-sports ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = 1.2.0 ] || bad "Version is '$(field Version)'"
[ "$(field Description | head -n1)" = "Talvo desktop standalone — sports" ] || bad "Description is '$(field Description)'"
depends=$(field Depends)
echo "Depends: $depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libc6; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || bad "Depends lacks $lib"
done

dpkg -c "$deb" >"$out/contents.txt"
listed() { awk '{print $6}' "$out/contents.txt" | grep -qxF "$1"; }
expect=(
  ./usr/bin/talvo-sports
  ./usr/share/applications/$id.desktop
  ./usr/share/icons/hicolor/32x32/apps/$id.png
  ./usr/share/icons/hicolor/128x128/apps/$id.png
  ./usr/share/icons/hicolor/128x128@2/apps/$id.png
  ./usr/share/icons/hicolor/512x512/apps/$id.png
)
for f in "${expect[@]}"; do listed "$f" || bad "dpkg -c does not list $f"; done
grep -Eq '^-rwxr-xr-x .* \./usr/bin/talvo-sports$' "$out/contents.txt" || bad "the program is not installed as rwxr-xr-x"

tree="$out/tree"
mkdir -p "$tree"
dpkg-deb -x "$deb" "$tree"
entry="$tree/usr/share/applications/$id.desktop"
for line in "StartupWMClass=$id" "Exec=talvo-sports %u" "Icon=$id" "Name=Talvo-sports" "Type=Application"; do
  grep -qxF "$line" "$entry" || bad "the desktop entry lacks '$line'"
done
# A desktop may skip an entry, or the keys of it, that its validator refuses.
desktop-file-validate "$entry" >"$out/validate.log" 2>&1 || { cat "$out/validate.log" >&2; bad "desktop-file-validate refuses the entry"; }
# The icons are the bundle art, byte for byte.
icons=$src/panels/sports/desktop-icons
while read -r file dir; do
  cmp -s "$icons/$file" "$tree/usr/share/icons/hicolor/$dir/apps/$id.png" || bad "$dir icon differs from $file"
done <<EOF
32x32.png 32x32
128x128.png 128x128
128x128@2x.png 128x128@2
icon.png 512x512
EOF

[ $fail = 0 ] && echo "the package holds what it should"
exit $fail
