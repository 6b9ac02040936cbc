#!/usr/bin/env bash
# tools/package-check.sh: builds the Debian package, has lintian check it
# (no error, no warning), unpacks it into a scratch root (dpkg -x) and runs
# the programs installed there through a short demo: only kestrel is on the
# PATH, the versions agree, the manual pages render, KSTRLINS started where
# it cannot run says what to do, KSTRLINS from a copy of the installed kit
# installs Kestrel by key script on a sample mail PC, each gateway polls
# once with the installed stand-ins, and kestrel, told where the
# installation is by kestrel setup, reads it from / and writes its status
# page.
#
#   bash tools/package-check.sh [BUILD-DIR]     (default build/default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/default}

echo "== building the package"
cmake --build "$build" --target package >/dev/null
deb=$(ls -t "$build"/package/kestrel_*.deb | head -1)
echo "package: $deb"

echo "== lintian"
# Errors and warnings fail the check; the package's own overrides
# (packaging/lintian-overrides) say why each text they cover must stay.
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
usr=$scratch/root/usr
kit=$usr/lib/kestrel/kit
standins=$usr/lib/kestrel/stand-ins
for f in bin/kestrel lib/kestrel/kit/KSTRLINS lib/kestrel/kit/KSTRL lib/kestrel/kit/KSTRLINS.INI \
  lib/kestrel/kit/KSCOMMON.INI lib/kestrel/kit/KSSMTP.INI lib/kestrel/kit/KSVOXA.INI \
  lib/kestrel/stand-ins/pofetch lib/kestrel/stand-ins/gwpoll lib/kestrel/stand-ins/dropls \
  share/man/man8/KSTRL.8.gz share/man/man8/KSTRLINS.8.gz share/man/man8/kestrel.8.gz \
  share/doc/kestrel/STAND-INS.md share/doc/kestrel/changelog.gz share/doc/kestrel/copyright; do
  [[ -e $usr/$f ]] || { echo "package-check: /usr/$f is not in the package" >&2; exit 1; }
done
on_path=$(ls "$usr/bin")
[[ $on_path == kestrel ]] || { echo "package-check: /usr/bin holds more than kestrel: $on_path" >&2; exit 1; }

echo "== versions"
version=$(dpkg-deb -f "$deb" Version)
admin=$("$usr/bin/kestrel" --version)
dos=$(cd "$scratch" && KESTREL_DRIVES="C=$scratch" "$kit/KSTRL" -VER OUT.MMF 2>/dev/null | sed -n 's/^Version: //p' || true)
echo "package $version; kestrel --version: $admin; KSTRL -VER: $dos"
[[ $admin == "kestrel $version" ]] || { echo "package-check: kestrel --version disagrees" >&2; exit 1; }
IFS=. read -r major minor _ <<<"$version"
[[ $dos == "$(printf '%d.%02d' "$major" "$minor") RELEASE" ]] || { echo "package-check: -VER disagrees" >&2; exit 1; }

echo "== manual pages"
mkdir "$scratch/man"
for page in "$usr"/share/man/man8/*.8.gz; do
  name=$(basename "$page" .gz)
  gzip -dc "$page" >"$scratch/man/$name"
  cmp -s "$scratch/man/$name" "$root/man/$name" || { echo "package-check: $name differs from man/$name" >&2; exit 1; }
done
bash "$root/tools/check-man.sh" "$scratch"/man/*.8

echo "== KSTRLINS where it cannot run"
# The package's kit lies on no drive of a mail PC's drive table: the
# installer must say so and how to go on, and change nothing.
set +e
echo 'ENTER' >"$scratch/enter.txt"
err=$(cd "$scratch" && KESTREL_DRIVES="C=$scratch/man" KESTREL_CONSOLE_SCRIPT="$scratch/enter.txt" "$kit/KSTRLINS" 2>&1 >/dev/null)
status=$?
set -e
echo "$err"
[[ $status -eq 104 && $err == *"copy the directory's files into a directory on a mapped drive"* ]] ||
  { echo "package-check: KSTRLINS in $kit ended with $status" >&2; exit 1; }

echo "== installing from the installed kit"
pc=$scratch/pc
mkdir -p "$pc/c/KIT" "$pc/c/GW/SMTP" "$pc/c/GW/VXA" "$pc/c/DELIVER/SMTP" "$pc/c/DELIVER/VOXA" "$pc/m/SMTP" "$pc/m/OUTBOX"
for part in FOLDERS GLB TPL USR; do mkdir -p "$pc/m/MAILDATA/$part"; done
cp "$kit"/* "$pc/c/KIT/"
cp "$standins/pofetch" "$pc/c/GW/SMTP/SMTPGET.EXE"
cp "$standins/pofetch" "$pc/c/GW/VXA/SMTPGET.EXE"
printf '[VXAGateway]\r\n' >"$pc/c/GW/VXA/GATEWAY.INI"
printf 'HQNET/LONDON london.example.com\r\n' >"$pc/m/SMTP/ADDR_MAP.CFG"
message() { printf 'TO:%s\r\nFROM:CSI:HQNET/LONDON/JSMITH\r\nSUBJECT:%s\r\nTEXT:6\r\nHello.' "$1" "$2"; }
message SMTP:ann.lee@example.com "For SMTP" >"$pc/m/OUTBOX/MSG01.MMF"
message SMTP:fax!+44-20-7946-0018 "For VOXA" >"$pc/m/OUTBOX/MSG02.MMF"
echo 'ENTER ENTER "Y" ENTER "C:\GW\SMTP" ENTER "C:\GW\VXA" ENTER "Y" ENTER SPACE' >"$scratch/keys.txt"
export KESTREL_DRIVES="C=$pc/c;M=$pc/m"
(cd "$pc/c" && KESTREL_CONSOLE_SCRIPT="$scratch/keys.txt" KESTREL_CONSOLE_DUMP="$scratch/dump.txt" \
  "$pc/c/KIT/KSTRLINS") || { echo "package-check: KSTRLINS ended with $?" >&2; exit 1; }
grep -q "VOXA Kestrel Installation Complete" "$scratch/dump.txt"
cmp -s "$pc/c/GW/SMTP/SMTPGET.EXE" "$kit/KSTRL" || { echo "package-check: KSTRL is not in place" >&2; exit 1; }

echo "== one poll of each gateway"
(cd "$pc/c" && "$standins/gwpoll" 'C:\GW\SMTP' 'C:\DELIVER\SMTP')
(cd "$pc/c" && "$standins/gwpoll" 'C:\GW\VXA' 'C:\DELIVER\VOXA' -J)
grep -lq "SUBJECT:For SMTP" "$pc"/c/DELIVER/SMTP/*.MSG || { echo "package-check: SMTP got nothing" >&2; exit 1; }
grep -lq "For VOXA" "$pc"/c/DELIVER/VOXA/*.MSG || { echo "package-check: VOXA got nothing" >&2; exit 1; }
echo "== kestrel from anywhere, after kestrel setup"
"$usr/bin/kestrel" --config "$scratch/etc/kestrel.conf" --gateway-dir "$pc/c/GW/SMTP" setup
(cd / && env -u KESTREL_DRIVES KESTREL_CONFIG="$scratch/etc/kestrel.conf" "$usr/bin/kestrel" log summary)
(cd / && env -u KESTREL_DRIVES KESTREL_CONFIG="$scratch/etc/kestrel.conf" "$usr/bin/kestrel" report --html "$scratch/www/status.html")
grep -q 'data-k="log.SMTP.delivered">1<' "$scratch/www/status.html" ||
  { echo "package-check: the status page does not show the SMTP delivery" >&2; exit 1; }
echo "status page: $(wc -c <"$scratch/www/status.html") bytes"
echo "== package check passed"
