# Installs the Debian packages Tollwick builds and tests with, when any is
# missing. Sourced by scripts/run and scripts/test; quiet when all is in place.

tollwick_packages=(
    cmake g++ make pkg-config python3
    juce-modules-source libhidapi-dev libsystemd-dev
    libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxrandr-dev
    libxinerama-dev libxcursor-dev libxcomposite-dev libjpeg-dev libpng-dev
    libgtest-dev libbenchmark-dev
    clang-14 libclang-rt-14-dev
    devscripts lintian
    xvfb xauth xdotool x11-utils imagemagick openbox wmctrl tesseract-ocr time
    dbus python3-dbusmock dpkg-dev desktop-file-utils appstream
    libatk1.0-dev libatk-bridge2.0-dev at-spi2-core python3-pyatspi orca
    g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 python3-pefile
    osslsigncode gnupg openssl
    python3-jsonschema
    # the guest stage: Debian's kernel under QEMU, and the hidapi that Tollwick ships with
    qemu-system-x86 linux-image-amd64 busybox-static cpio libhidapi-hidraw0
)

# From npm, at the versions named: the published CycloneDX JSON schemas, which
# the tests validate the bills of materials against (the package alone; its
# validators, which would pull in more, are not used).
tollwick_npm_packages=(@cyclonedx/cyclonedx-library@10.3.0)

# What scripts/release and scripts/check-reproducible need besides.
tollwick_release_packages=(git faketime diffoscope-minimal)

# install_missing_packages [EXTRA_PACKAGE...]
install_missing_packages() {
    local missing=() missing_npm=()
    local p
    for p in "${tollwick_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    local npm_root
    npm_root="$(npm root --global)"
    for p in "${tollwick_npm_packages[@]}"; do
        grep -qs "\"version\": \"${p##*@}\"" "$npm_root/${p%@*}/package.json" || missing_npm+=("$p")
    done
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"

    if [ ${#missing[@]} -ne 0 ]; then
        echo "Installing: ${missing[*]}"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    fi
    if [ ${#missing_npm[@]} -ne 0 ]; then
        echo "Installing from npm: ${missing_npm[*]}"
        $sudo npm install --global --legacy-peer-deps --no-fund --no-audit "${missing_npm[@]}" >/dev/null
    fi
}
