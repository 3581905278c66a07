#!/usr/bin/env bash
# Installs a built vornbal into a scratch prefix, then builds and runs a small
# application against it twice: through the CMake package and through
# pkg-config. Usage: check-install.sh BUILD_DIR [EXTRA_FLAGS]
# EXTRA_FLAGS (e.g. the sanitizer flags the library was built with) go to
# both compile and link.
set -euo pipefail
build=$1
extra=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
test -f "$prefix/include/vornbal/scale/VornBAL.h"
# Nothing of the library's may sit directly in include/.
for dir in scale util device; do
    if [ -e "$prefix/include/$dir" ]; then echo "include/$dir installed outside include/vornbal" >&2; exit 1; fi
done

libdir=$(dirname "$(find "$prefix" -name 'libvornbal.*' -print -quit)")
export LD_LIBRARY_PATH=$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

echo "== CMake package"
cmake -S "$here" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="$extra" -DCMAKE_EXE_LINKER_FLAGS="$extra" >"$scratch/cmake.log" \
    || { cat "$scratch/cmake.log"; exit 1; }
cmake --build "$scratch/cmake" >>"$scratch/cmake.log" 2>&1 || { cat "$scratch/cmake.log"; exit 1; }
"$scratch/cmake/consumer"

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086  # word splitting of the flags is intended
"${CXX:-c++}" -std=c++20 $extra -I"$here" "$here/consumer.cpp" -o "$scratch/consumer-pc" $(pkg-config --cflags --libs vornbal)
"$scratch/consumer-pc"

echo "== vornbal serve, installed beside vornbal"
# The whole help first: grep -q leaving early would end the writer with
# SIGPIPE, a failure under pipefail.
help=$("$prefix/bin/vornbal" serve --help)
grep -q "GET  /scales/ID/weight" <<<"$help"
