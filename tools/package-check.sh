#!/usr/bin/env bash
# tools/package-check.sh: builds the Debian package, unpacks it into a
# scratch root (dpkg -x) and runs the programs installed there through a
# short demo: the versions agree, the manual pages render, KSTRLINS from
# the installed kit installs Kestrel by key script on a sample mail PC, and
# each gateway polls once with the installed stand-ins.
#
#   bash tools/package-check.sh [BUILD-DIR]     (default build/default)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/default}

echo "== building the package"
cmake --build "$build" --target package >/dev/null
deb=$(ls -t "$build"/package/kestrel_*.deb | head -1)
echo "package: $deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
dpkg -x "$deb" "$scratch/root"
usr=$scratch/root/usr
for f in bin/KSTRL bin/KSTRLINS bin/kestrel bin/pofetch bin/gwpoll bin/dropls \
  share/kestrel/kit/KSTRLINS share/kestrel/kit/KSTRL share/kestrel/kit/KSTRLINS.INI \
  share/kestrel/kit/KSCOMMON.INI share/kestrel/kit/KSSMTP.INI share/kestrel/kit/KSVOXA.INI \
  share/man/man8/KSTRL.8 share/man/man8/KSTRLINS.8 share/man/man8/kestrel.8 share/doc/kestrel/STAND-INS.md; do
  [[ -e $usr/$f ]] || { echo "package-check: /usr/$f is not in the package" >&2; exit 1; }
done

echo "== versions"
version=$(dpkg-deb -f "$deb" Version)
admin=$("$usr/bin/kestrel" --version)
dos=$(cd "$scratch" && KESTREL_DRIVES="C=$scratch" "$usr/bin/KSTRL" -VER OUT.MMF 2>/dev/null | sed -n 's/^Version: //p' || true)
echo "package $version; kestrel --version: $admin; KSTRL -VER: $dos"
[[ $admin == "kestrel $version" ]] || { echo "package-check: kestrel --version disagrees" >&2; exit 1; }
IFS=. read -r major minor _ <<<"$version"
[[ $dos == "$(printf '%d.%02d' "$major" "$minor") RELEASE" ]] || { echo "package-check: -VER disagrees" >&2; exit 1; }

echo "== manual pages"
bash "$root/tools/check-man.sh" "$usr"/share/man/man8/*.8

echo "== installing from the installed kit"
pc=$scratch/pc
mkdir -p "$pc/c/KIT" "$pc/c/GW/SMTP" "$pc/c/GW/VXA" "$pc/c/DELIVER/SMTP" "$pc/c/DELIVER/VOXA" "$pc/m/SMTP" "$pc/m/OUTBOX"
for part in FOLDERS GLB TPL USR; do mkdir -p "$pc/m/MAILDATA/$part"; done
cp "$usr"/share/kestrel/kit/* "$pc/c/KIT/"
cp "$usr/bin/pofetch" "$pc/c/GW/SMTP/SMTPGET.EXE"
cp "$usr/bin/pofetch" "$pc/c/GW/VXA/SMTPGET.EXE"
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
cmp -s "$pc/c/GW/SMTP/SMTPGET.EXE" "$usr/bin/KSTRL" || { echo "package-check: KSTRL is not in place" >&2; exit 1; }

echo "== one poll of each gateway"
(cd "$pc/c" && "$usr/bin/gwpoll" 'C:\GW\SMTP' 'C:\DELIVER\SMTP')
(cd "$pc/c" && "$usr/bin/gwpoll" 'C:\GW\VXA' 'C:\DELIVER\VOXA' -J)
grep -lq "SUBJECT:For SMTP" "$pc"/c/DELIVER/SMTP/*.MSG || { echo "package-check: SMTP got nothing" >&2; exit 1; }
grep -lq "For VOXA" "$pc"/c/DELIVER/VOXA/*.MSG || { echo "package-check: VOXA got nothing" >&2; exit 1; }
echo "== package check passed"
