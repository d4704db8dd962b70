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

# Runs the command again until it succeeds; fails once `seconds` have passed.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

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
wait_until 30 grep -q . "$work/display" || fail "Xvfb did not start"
display=":$(tr -d '\n' <"$work/display")"

DISPLAY=$display LD_PRELOAD=$preload /usr/bin/tollwick >"$work/tollwick.log" 2>&1 &
app_pid=$!

window=""
window_shown() {
    window=$(DISPLAY=$display xdotool search --name "^${title}\$" 2>/dev/null | head -1) || true
    [ -n "$window" ] && return
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/tollwick.log"; fail "tollwick ended before its window showed"; }
    return 1
}
wait_until 30 window_shown || fail "no window named \"$title\" within 30 s"

# Look at the first page as a person would: its heading and its button, read
# off a photograph of the window. A window just mapped may not be painted yet,
# or still be placed, so it is photographed and read again until it reads so.
mkdir -p "$(dirname "$screenshot")"
text=""
first_page_read() {
    DISPLAY=$display import -window "$window" "$screenshot" || return 1
    convert "$screenshot" -colorspace gray -negate -resize 200% "$work/window.png"
    text=$(tesseract "$work/window.png" - 2>/dev/null | tr -s '\n' ' ')
    [[ "$text" == *Welcome*START* ]]
}
wait_until 60 first_page_read || true
echo "screenshot: $screenshot; the window reads: $text"
[[ "$text" == *Welcome*START* ]] || fail "the first page does not read Welcome ... START within 60 s"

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
