#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where missing,
# and any further packages named as arguments (make bench adds strace).
# Chromium, for the status page's test in a real browser, is installed the
# same way, but a machine that cannot get it still builds and tests: that
# one test then says it is skipped and why.
set -euo pipefail
packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev tmux attr nlohmann-json3-dev clang-format librsvg2-bin libxml2-utils man-db dpkg-dev lintian "$@")
optional=(chromium)
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
updated=no
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq && updated=yes
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
for p in "${optional[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 && continue
  echo "installing: $p (for the status page's browser test)"
  if [ $updated = no ]; then as_root apt-get update -qq || true; updated=yes; fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$p" ||
    echo "install-deps: $p could not be installed; the tests that need it will be skipped" >&2
done
