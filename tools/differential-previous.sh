#!/usr/bin/env bash
# tools/differential-previous.sh: KSTRL of this tree against KSTRL of the
# commit before it, byte for byte on a few scenarios of tools/differential.py
# (CI runs it, .ci/run).
#
#   bash tools/differential-previous.sh [NEW-BIN]     (default build/default/bin)
#
# NEW-BIN is a built bin directory of this tree (KSTRL and pofetch). The
# previous commit (HEAD~1) is taken out with git archive into
# build/differential-previous/src and only KSTRL and pofetch are built there;
# then the scenarios run in both (KESTREL_DIFFERENTIAL_SCENARIOS names others;
# they take a second or two each). A scenario whose files differ fails the
# run, unless HEAD's commit message holds the line "Differential: expected",
# which a commit that means to change what the programs write carries: the
# differences are then printed and the run passes. A clone without the
# previous commit (a shallow one that cannot be deepened), or a previous
# commit that does not build, is named and passes: there is nothing to
# compare against.
set -euo pipefail
cd "$(dirname "$0")/.."
new=$(cd "${1:-build/default/bin}" && pwd)
scenarios=${KESTREL_DIFFERENTIAL_SCENARIOS:-"f0 yYY jY alt parts groups lineend1 cut damaged journal full9000 badinput"}

if ! git rev-parse -q --verify 'HEAD~1^{commit}' >/dev/null &&
  [ "$(git rev-parse --is-shallow-repository)" = true ]; then
  git fetch -q --deepen=1 2>/dev/null || true
fi
if ! previous=$(git rev-parse -q --verify 'HEAD~1^{commit}'); then
  echo "differential: this clone holds no commit before HEAD; nothing to compare against"
  exit 0
fi
out=build/differential-previous
rm -rf "$out/src"
mkdir -p "$out/src"
git archive "$previous" | tar -x -C "$out/src"
echo "differential: building KSTRL and pofetch of $(git log -1 --format='%h %s' "$previous")"
if ! { cmake -S "$out/src" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null &&
  cmake --build "$out/build" --target KSTRL pofetch >"$out/build.log" 2>&1; }; then
  tail -20 "$out/build.log" || true
  echo "differential: the previous commit does not build; nothing to compare against"
  exit 0
fi
status=0
# shellcheck disable=SC2086
DIFFERENTIAL_DIR="$PWD/$out/runs" python3 tools/differential.py "$out/build/bin" "$new" $scenarios || status=$?
if [ "$status" -ne 0 ] && git log -1 --format=%B HEAD | grep -qx 'Differential: expected'; then
  echo "differential: the programs write otherwise than before, as the commit says it means to"
  exit 0
fi
exit "$status"
