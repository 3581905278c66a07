# shellcheck shell=bash
# Installs the Debian packages a build needs, only those missing.
# Sourced by scripts/test, scripts/demo, scripts/fuzz, scripts/bench,
# scripts/package and scripts/package-check.

# Building the library, vornbal, vornbal-sim and vornbal-serve: the
# configure step asks for every one of these.
VORNBAL_BUILD_PACKAGES=(g++ cmake ninja-build pkg-config libcups2-dev libsystemd-dev libbluetooth-dev
                        libmicrohttpd-dev libudev-dev libmosquitto-dev nlohmann-json3-dev nettle-dev)
# gravik, the Qt window (and a font for it).
VORNBAL_GUI_PACKAGES=(qt6-base-dev fonts-dejavu-core)
# The test suite (a print server, a system bus, a browser for the page of
# vornbal serve, an MQTT broker and openssl for its certificates; scdoc for the manual pages, bash-completion and
# systemd-analyze for the completion and the service's unit), the fuzzers and
# the benchmarks.
VORNBAL_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev cups cups-client
                       clang libclang-rt-14-dev python3-serial dbus chromium
                       scdoc man-db bash-completion systemd mosquitto openssl)
VORNBAL_PACKAGES=("${VORNBAL_BUILD_PACKAGES[@]}" "${VORNBAL_GUI_PACKAGES[@]}" "${VORNBAL_TEST_PACKAGES[@]}")
# The Debian packages (scripts/package) and their install on a clean
# Debian 12 root (scripts/package-check), besides the build and GUI lists.
VORNBAL_PACKAGING_PACKAGES=(debhelper dpkg-dev fakeroot lintian scdoc bash-completion systemd git
                            mmdebstrap debian-archive-keyring)

# vornbal_ensure_packages [PACKAGE...]: the packages given, or all of
# VORNBAL_PACKAGES.
vornbal_ensure_packages() {
    local wanted=("$@")
    [ ${#wanted[@]} -eq 0 ] && wanted=("${VORNBAL_PACKAGES[@]}")
    local missing=()
    local pkg
    for pkg in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}
