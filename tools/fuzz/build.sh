#!/bin/sh
# Builds the fuzz harnesses of tools/fuzz for fuzzing: the libraries of the
# system with coverage instrumentation and the address and
# undefined-behaviour sanitizers, then one libFuzzer program per harness.
# (The normal build links each harness with replay_main.cpp instead and runs
# its seeds under ctest: tests/CMakeLists.txt.)
#
#   tools/fuzz/build.sh [BUILD_DIR]          (default build/fuzz)
#   BUILD_DIR/fuzz/<name>_fuzz -max_total_time=300 -jobs=4 -workers=4 CORPUS_DIR
#
# Needs clang++ and libFuzzer (Debian: clang libclang-rt-14-dev).
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
out=${1:-$src/build/fuzz}
cxx=${CXX:-clang++}
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined"
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
  -DKESTREL_WERROR=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags -fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$out" --target kprocessor kinilib kscreen
mkdir -p "$out/fuzz"
libs_processor="$out/libkprocessor.a $out/libkcommon.a $out/libkplatform.a"
libs_inilib="$out/libkinilib.a $out/libkaudit.a $out/libkcommon.a $out/libkplatform.a"
libs_platform="$out/libkplatform.a"
for harness in "$src"/tools/fuzz/*_fuzz.cpp; do
  name=$(basename "$harness" .cpp)
  # The first line "// links: processor|inilib|platform" names the libraries.
  kind=$(sed -n 's|^// links: *||p' "$harness" | head -n 1)
  eval libs=\$libs_$kind
  echo "harness $name ($kind)"
  # Linked beside and renamed into place: a running fork-mode fuzzer keeps
  # starting its jobs from this path.
  $cxx -std=c++20 $flags -fsanitize=fuzzer -I"$src" -I"$out/generated" "$harness" $libs -o "$out/fuzz/$name.new"
  mv -f "$out/fuzz/$name.new" "$out/fuzz/$name"
done
