#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and moves the prefix elsewhere (the
# installed tree must not care where it lies), then builds the example consumer
# against it with CMake's package and with pkg-config and runs both without
# LD_LIBRARY_PATH.
#   install_consumer.sh <build-dir> <source-dir> <c++-compiler> <libdir> <compiler-flags>
set -euo pipefail
build=$1 source=$2 cxx=$3 libdir=$4
read -ra flags <<<"$5"
unset LD_LIBRARY_PATH
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/staged" >/dev/null
mv "$tmp/staged" "$tmp/prefix"
prefix=$tmp/prefix

for header in varnel/Varnel.h Zun/Ptr ZunGen/EntityPattern Hul/Hul; do
  [[ -f $prefix/include/$header ]] || fail "$header not installed"
done
for name in zun Hul Varnel; do
  lib=$prefix/$libdir/lib$name.so
  [[ $(readlink "$lib") == "lib$name.so.0" && $(readlink "$lib.0") == lib$name.so.0.* ]] ||
    fail "lib$name.so is not linked as lib$name.so -> lib$name.so.0 -> lib$name.so.0.x.y"
  readelf -d "$lib.0" | grep -qF "Library soname: [lib$name.so.0]" || fail "lib$name.so.0 has the wrong SONAME"
done

echo "--- CMake package"
cmake -S "$source/examples/consumer" -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="${flags[*]}" >/dev/null
cmake --build "$tmp/cmake"
"$tmp/cmake/consumer"

echo "--- pkg-config"
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
read -ra pc <<<"$(pkg-config --cflags --libs varnel)"
"$cxx" "${flags[@]}" "$source/examples/consumer/main.cpp" -o "$tmp/consumer" "${pc[@]}" \
  -Wl,-rpath,"$(pkg-config --variable=libdir varnel)"
"$tmp/consumer"
