#!/usr/bin/env bash
# Installs a built tree into a fresh prefix and moves the prefix elsewhere (the
# installed tree must not care where it lies), then builds the example consumer
# against it with CMake's package and with pkg-config and runs both without
# LD_LIBRARY_PATH. Checks the package's version rule, its include directory and
# the library's version node on the way.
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

# The package names the include directory once, for the header targets; the libraries' targets reach it
# through them.
count=$(grep -o '_IMPORT_PREFIX}/include"' "$prefix/$libdir/cmake/Varnel/VarnelTargets.cmake" | wc -l)
headerTargets=$(grep -c '^add_library(Varnel::[A-Za-z]*Headers INTERFACE IMPORTED)' \
  "$prefix/$libdir/cmake/Varnel/VarnelTargets.cmake")
((count == headerTargets)) || fail "the include directory is listed $count times for $headerTargets header targets"
readelf --dyn-syms -W "$prefix/$libdir/libVarnel.so.0" | grep '@@VARNEL_0$' >/dev/null ||
  fail "libVarnel.so.0 exports no symbol under the version node VARNEL_0"

# Before 1.0 a minor version is a version of its own.
version=$(pkg-config --modversion "$prefix/$libdir/pkgconfig/varnel.pc")
IFS=. read -r major minor _ <<<"$version"
for request in "$major.$minor:found" "$major.$((minor + 1)):refused" "$((major + 1)).0:refused"; do
  want=${request%:*} expect=${request#*:}
  mkdir -p "$tmp/version-$want"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(V NONE)\nfind_package(Varnel %s REQUIRED)\n' "$want" \
    >"$tmp/version-$want/CMakeLists.txt"
  if cmake -S "$tmp/version-$want" -B "$tmp/version-$want/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null 2>&1; then got=found; else got=refused; fi
  [[ $got == "$expect" ]] || fail "find_package(Varnel $want) against $version: $got, expected $expect"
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
