#!/usr/bin/env bash
# tools/check-man.sh: renders each manual page given (default: man/*.8 of the
# source tree) with man-db's `man -l`, warnings on; fails when a page gives a
# warning or lacks one of the sections every page has.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
pages=("$@")
[[ ${#pages[@]} -gt 0 ]] || pages=("$root"/man/*.8)
status=0
for page in "${pages[@]}"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
  if [[ -n $warnings ]]; then
    echo "check-man: $page: $warnings" >&2
    status=1
  fi
  for section in NAME SYNOPSIS DESCRIPTION; do
    if ! grep -q "^$section" <<<"$text"; then
      echo "check-man: $page: no section $section" >&2
      status=1
    fi
  done
done
exit $status
