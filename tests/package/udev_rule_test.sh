#!/bin/bash
# scripts/install-udev-rule against scratch roots, never this machine's rules,
# with sudo and udevadm stood in for by scripts that note each call:
#   --check is quiet where udev finds the rule, and otherwise names the command;
#   the install leaves the rule byte for byte, mode 644, in etc/udev/rules.d and
#   reloads udev; as root it asks sudo for nothing, as an ordinary user for
#   exactly the copy and the reload.
#
#     udev_rule_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
rule=70-tollwick-ostralon.rules

fail() { echo "FAILED: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# The script and the rule where an ordinary user can reach them: a clone may lie
# in a folder of its owner's alone.
tree=$work/tree
mkdir -p "$tree/scripts" "$tree/packaging"
cp "$source_dir/scripts/install-udev-rule" "$tree/scripts/"
cp "$source_dir/packaging/$rule" "$tree/packaging/"
chmod -R a+rX "$tree"
script=$tree/scripts/install-udev-rule
mkdir "$work/bin"
cat >"$work/bin/sudo" <<'STANDIN'
#!/bin/sh
echo "sudo $*" >>"$CALLS"
exec "$@"
STANDIN
cat >"$work/bin/udevadm" <<'STANDIN'
#!/bin/sh
echo "udevadm $*" >>"$CALLS"
STANDIN
chmod 755 "$work/bin/sudo" "$work/bin/udevadm"

#------------------------------------------------------------------------------
echo "== --check"
# (folder the rule is in, or "-" for none; the status --check must end with)
checks=(
    "- 1"
    "etc/udev/rules.d 0"
    "run/udev/rules.d 0"
    "usr/local/lib/udev/rules.d 0"
    "usr/lib/udev/rules.d 0"
)
for row in "${checks[@]}"; do
    read -r dir expected <<<"$row"
    scratch=$work/check-${dir//\//-}
    mkdir -p "$scratch"
    [ "$dir" = - ] || { mkdir -p "$scratch/$dir" && cp "$source_dir/packaging/$rule" "$scratch/$dir/"; }
    status=0
    said=$(DESTDIR=$scratch "$script" --check) || status=$?
    echo "rule in $dir: status $status"
    [ "$status" = "$expected" ] || fail "--check ends with $status, not $expected, with the rule in $dir"
    if [ "$expected" = 0 ]; then
        [ -z "$said" ] || fail "--check speaks although the rule is in $dir: $said"
    else
        grep -qxF "    $script" <<<"$said" || fail "--check does not name the command: $said"
        grep -q "unplug" <<<"$said" || fail "--check does not say to reconnect the unit: $said"
    fi
done

#------------------------------------------------------------------------------
# As root, and as an ordinary user where the test may switch to one.
installs=(root nobody)
[ "$(id -u)" -eq 0 ] || installs=("$(id -un)")
for user in "${installs[@]}"; do
    echo "== install as $user"
    scratch=$work/install-$user
    calls=$work/calls-$user
    mkdir "$scratch"
    : >"$calls"
    chown "$user" "$scratch" "$calls"
    runuser=()
    [ "$(id -un)" = "$user" ] || runuser=(runuser -u "$user" --)
    "${runuser[@]}" env PATH="$work/bin:$PATH" CALLS="$calls" DESTDIR="$scratch" "$script"
    cat "$calls"

    installed=$scratch/etc/udev/rules.d/$rule
    cmp "$source_dir/packaging/$rule" "$installed" || fail "the installed rule differs from packaging/$rule"
    [ "$(stat -c %a "$installed")" = 644 ] || fail "the installed rule has mode $(stat -c %a "$installed")"
    DESTDIR=$scratch "$script" --check >/dev/null || fail "--check does not find the rule it installed"

    grep -qxF "udevadm control --reload-rules" "$calls" || fail "udev was not reloaded"
    if [ "$user" = root ]; then
        expected_sudo=""
    else
        expected_sudo="sudo install -D -m 644 $tree/packaging/$rule $installed
sudo udevadm control --reload-rules"
    fi
    [ "$(grep '^sudo ' "$calls" || true)" = "$expected_sudo" ] || fail "sudo was asked for other than the copy and the reload"
done

echo "PASSED"
