# Installs the Debian packages the build needs, only those missing.
# Sourced by scripts/test, scripts/demo, scripts/fuzz and scripts/bench.

VORNBAL_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                  libcups2-dev cups cups-client qt6-base-dev fonts-dejavu-core
                  clang libclang-rt-14-dev python3-serial
                  libsystemd-dev libbluetooth-dev dbus
                  libmicrohttpd-dev nlohmann-json3-dev nettle-dev chromium)

vornbal_ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${VORNBAL_PACKAGES[@]}"; do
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
