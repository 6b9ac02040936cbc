#!/bin/sh
# Runs one fuzz harness built by tools/fuzz/build.sh for a bounded time.
#
#   tools/fuzz/run.sh NAME SECONDS [WORKERS] [MAX_LEN] [BUILD_DIR]
#
# The corpus is BUILD_DIR/corpus/NAME (seeded from tools/fuzz/seeds/NAME when
# that exists; tools/fuzz/NAME.dict is the dictionary when there is one), findings go to BUILD_DIR/artifacts/NAME/ (the run goes on after
# each one, in WORKERS forked processes). Paths are absolute:
# the harnesses change their working directory into their temporary drive.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
name=$1
seconds=$2
workers=${3:-1}
max_len=${4:-4096}
out=${5:-$src/build/fuzz}
corpus=$out/corpus/$name
# Part files and overflow files come and go by the thousand: keep them in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ]; then export TMPDIR=/dev/shm; fi
mkdir -p "$corpus" "$out/artifacts/$name"
if [ -d "$src/tools/fuzz/seeds/$name" ]; then cp -n "$src/tools/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true; fi
mkdir -p "$out/logs/$name"
cd "$out/logs/$name"
dict=
if [ -f "$src/tools/fuzz/$name.dict" ]; then dict="-dict=$src/tools/fuzz/$name.dict"; fi
exec "$out/fuzz/${name}_fuzz" $dict -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
  -close_fd_mask=1 -print_final_stats=1 -fork="$workers" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -artifact_prefix="$out/artifacts/$name/" "$corpus"
