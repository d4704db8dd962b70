#!/bin/bash
# Builds the Debian package in the build tree, installs it on this machine,
# checks that every file landed where the desktop looks for it, starts the
# installed /usr/bin/tollwick on an X server of its own with the virtual unit
# preloaded until its first page shows, and purges the package again.
#
#     package_test.sh BUILD_DIR VERSION PRELOAD
#
# It changes the machine's package database, so it runs as root only, and only
# where no tollwick package is installed already: the machine is left as found.
set -euo pipefail

build=$1
version=$2
preload=$3

title="Veltrane Ostralon 2.0 firmware updater - version 0.44"
deb="$build/tollwick_${version}_$(dpkg --print-architecture).deb"
screenshot="$build/tests/package/first-page.png"
app_id=com.veltrane.tollwick

expected_files=(
    /usr/bin/tollwick
    /usr/lib/udev/rules.d/70-tollwick-ostralon.rules
    /usr/share/applications/$app_id.desktop
    /usr/share/metainfo/$app_id.metainfo.xml
    /usr/share/doc/tollwick/copyright
    /usr/share/doc/tollwick/changelog.gz
    /usr/share/man/man1/tollwick.1.gz
)
for size in 16 32 48 128 256; do
    expected_files+=("/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
done

skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${db:Status-Status}' tollwick 2>/dev/null | grep -qv '^not-installed$'; then
    skip "a tollwick package is on this machine already; it is left alone"
fi

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
installed=false

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    $installed && dpkg --purge tollwick >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

#------------------------------------------------------------------------------
echo "== building $deb"
rm -f "$deb"
(cd "$build" && cpack >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
[ -f "$deb" ] || fail "cpack made no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libhidapi-hidraw0 libx11-6 libxext6 libfreetype6 libsystemd0; do
    [[ ", $depends" == *", $library"* ]] || fail "the package does not depend on $library"
done

#------------------------------------------------------------------------------
echo "== installing"
installed=true
dpkg -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i failed"; }

[ "$(dpkg-query -W -f='${Version}' tollwick)" = "$version" ] || fail "the installed version is not $version"
listed=$(dpkg -L tollwick)
for file in "${expected_files[@]}"; do
    grep -qxF "$file" <<<"$listed" || fail "the package does not list $file"
    [ -f "$file" ] || fail "$file is not on disk"
done
[ -x /usr/bin/tollwick ] || fail "/usr/bin/tollwick is not executable"

rule_mode=$(stat -c %a /usr/lib/udev/rules.d/70-tollwick-ostralon.rules)
[ "$rule_mode" = 644 ] || fail "the udev rule has mode $rule_mode"

#------------------------------------------------------------------------------
echo "== starting /usr/bin/tollwick on a private X server"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
    grep -q . "$work/display" 2>/dev/null && break
    sleep 0.1
done
display=":$(tr -d '\n' <"$work/display")"
[ "$display" != ":" ] || fail "Xvfb did not start"

DISPLAY=$display LD_PRELOAD=$preload /usr/bin/tollwick >"$work/tollwick.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 200); do
    window=$(DISPLAY=$display xdotool search --name "^${title}\$" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/tollwick.log"; fail "tollwick ended before its window showed"; }
    sleep 0.1
done
[ -n "$window" ] || fail "no window named \"$title\" within 20 s"

# Look at the first page as a person would: its heading and its button, read
# off a screenshot of the window. It is painted a moment after it is mapped.
geometry=$(DISPLAY=$display xdotool getwindowgeometry --shell "$window" \
    | awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print w "x" h "+" x "+" y}')
mkdir -p "$(dirname "$screenshot")"
text=""
for _ in $(seq 20); do
    DISPLAY=$display import -window root "$screenshot"
    convert "$screenshot" -crop "$geometry" +repage -colorspace gray -negate -resize 200% "$work/window.png"
    text=$(tesseract "$work/window.png" - 2>/dev/null | tr -s '\n' ' ')
    [[ "$text" == *Welcome*START* ]] && break
    sleep 0.5
done
echo "screenshot: $screenshot; the window reads: $text"
[[ "$text" == *Welcome*START* ]] || fail "the first page does not read Welcome ... START"

kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=""

#------------------------------------------------------------------------------
echo "== removing"
dpkg --purge tollwick >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
installed=false
for file in "${expected_files[@]}"; do
    [ ! -e "$file" ] || fail "$file is still there after removal"
done
[ "$(dpkg-query -W -f='${db:Status-Status}' tollwick 2>/dev/null || echo not-installed)" = not-installed ] \
    || fail "dpkg still knows the package"

echo "PASSED"
