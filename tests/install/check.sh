#!/usr/bin/env bash
# check.sh <build folder>: installs that build into a fresh folder, and uses it as a host would.
set -euo pipefail
build=$(realpath "$1")
project=$(realpath "$(dirname "$0")/../..")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "install: $1" >&2
  exit 1
}

cmake --install "$build" --prefix prefix
library=$(find "$work/prefix" -name libzolcloud.so)
libdir=$(dirname "$library")
[[ $(readelf -d "$library") == *'[libzolcloud.so.3]'* ]] || fail 'the library has no version'

# Through the CMake package, and then all the way to a stand-in device.
cmake -G Ninja -S "$project/examples" -B example -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build example
"$build/tests/demo" example/port_forward demo.log

# Through pkg-config: the README's host as C, and every header by itself as C++.
export PKG_CONFIG_PATH=$libdir/pkgconfig
read -ra cflags <<<"-Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags zolcloud)"
read -ra libs <<<"$(pkg-config --libs zolcloud)"
sed -n '/^```c$/,/^```$/{/^```/!p}' "$project/README.md" >readme.c
cc "${cflags[@]}" readme.c "${libs[@]}" -o readme
find prefix -name '*.h' | while read -r header; do
  c++ -std=c++17 "${cflags[@]}" -fsyntax-only -include "$header" -x c++ /dev/null
done

# The fifteen functions and the toolkit are exported, and nothing else.
nm -DC --defined-only "$library" | cut -d' ' -f3- >exported
[[ $(grep -c '^ZOLCLOUD_' exported) == 15 ]] || fail 'the C functions are not fifteen'
grep -v '^ZOLCLOUD_' exported | sed -E 's/^(.* (for|to) )?(zolbase|zolcloud)::(\w+).*/\4/' | sort -u |
  while read -r name; do
    grep -rqwF -- "$name" prefix/include || fail "$name is exported, but no header declares it"
  done
