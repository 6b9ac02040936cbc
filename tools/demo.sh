#!/usr/bin/env bash
# tools/demo.sh: a sample mail PC with a post office and two gateways, on
# which KSTRLINS installs KSTRL; then a mixed batch of outgoing mail goes
# into the post office's outbox, each gateway polls once, and the demo shows
# what each gateway received, what is still queued for each and the last
# activity records; it ends with the two shell lines (the KESTREL_DRIVES
# export and the cd) that reach the installation it leaves.
#
#   bash tools/demo.sh BIN-DIR        (make demo runs it with build/default/bin)
#
# The sample lives in build/demo/ of the source tree and is laid out afresh
# on every run. Its DOS drives (KESTREL_DRIVES):
#   C:  build/demo/c   C:\KIT       the install kit (KSTRLINS, KSTRL, INI files)
#                      C:\GW\SMTP   the SMTP gateway, C:\GW\VXA the VOXA gateway;
#                                   before the installation each holds the post
#                                   office's fetch program SMTPGET.EXE (the
#                                   stand-in pofetch), the VOXA gateway also its
#                                   GATEWAY.INI
#                      C:\DELIVER\SMTP, C:\DELIVER\VOXA  what each gateway took,
#                                   one file per message (the gateway stand-in
#                                   gwpoll puts them there)
#   M:  build/demo/m   M:\MAILDATA  the post office; the installer makes the
#                                   common area M:\MAILDATA\KSTRL in it
#                      M:\SMTP\ADDR_MAP.CFG  the SMTP gateway's address map
#                      M:\OUTBOX    the post office's outbox: one MMFF file per
#                                   outgoing message, which the fetch program
#                                   moves into the fetched-messages file
set -euo pipefail

bin=${1:?usage: bash tools/demo.sh BIN-DIR}
bin=$(cd "$bin" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo=$root/build/demo
for program in KSTRL KSTRLINS KSTRLINS.INI KSCOMMON.INI KSSMTP.INI KSVOXA.INI pofetch gwpoll dropls kestrel; do
  if [[ ! -e $bin/$program ]]; then
    echo "demo: $bin/$program is missing; build first (make build)" >&2
    exit 1
  fi
done

step() { printf '\n== %s\n' "$*"; }
# INI files and the address map use CR LF line ends, as DOS editors write them.
crlf() { sed 's/$/\r/'; }
show_ini() {
  printf -- '-- %s\n' "$1"
  tr -d '\r' < "$2" | sed 's/^/   /'
}

step "Laying out a fresh mail PC in $demo"
rm -rf "$demo"
mkdir -p "$demo/c/KIT" "$demo/c/GW/SMTP" "$demo/c/GW/VXA" "$demo/c/DELIVER/SMTP" "$demo/c/DELIVER/VOXA" \
  "$demo/m/SMTP" "$demo/m/OUTBOX"
for part in FOLDERS GLB TPL USR; do mkdir -p "$demo/m/MAILDATA/$part"; done
export KESTREL_DRIVES="C=$demo/c;M=$demo/m"
echo "drives: $KESTREL_DRIVES"
for file in KSTRLINS KSTRL KSTRLINS.INI KSCOMMON.INI KSSMTP.INI KSVOXA.INI; do cp "$bin/$file" "$demo/c/KIT/"; done
cp "$bin/pofetch" "$demo/c/GW/SMTP/SMTPGET.EXE"
cp "$bin/pofetch" "$demo/c/GW/VXA/SMTPGET.EXE"
crlf > "$demo/c/GW/VXA/GATEWAY.INI" <<'END'
[VXAGateway]
; post offices that the VOXA network reaches: the whole network FARNET and
; the one post office BRANCH2 of HQNET
Indirect_PO=FARNET,FARGATE
Indirect_PO=HQNET/BRANCH2,BRGATE
END
crlf > "$demo/m/SMTP/ADDR_MAP.CFG" <<'END'
HQNET/LONDON london.example.com
HQNET/PARIS paris.example.com
END
(cd "$demo" && find c m -type f | sort | sed 's/^/  /')

step "Installing with KSTRLINS (its screen answered by a key script)"
cat > "$demo/keys.txt" <<'END'
ENTER               # post office: the default M:\MAILDATA
ENTER "Y" ENTER     # common area: the default M:\MAILDATA\KSTRL, create it
"C:\GW\SMTP" ENTER  # the SMTP gateway's directory
"C:\GW\VXA" ENTER   # the VOXA gateway's directory
"Y" ENTER           # go on with the installation
SPACE               # the closing pause
END
sed 's/^/  keys: /' "$demo/keys.txt"
status=0
(cd "$demo/c" && KESTREL_CONSOLE_SCRIPT="$demo/keys.txt" KESTREL_CONSOLE_DUMP="$demo/screen.txt" \
  "$demo/c/KIT/KSTRLINS") || status=$?
if [[ $status -ne 0 ]]; then
  echo "demo: KSTRLINS ended with status $status" >&2
  exit 1
fi
echo "KSTRLINS ended with status 0; its last screen:"
# The screen on which the closing key was pressed, the frame before the
# final one: a header line, the cursor line, then 25 lines of text.
awk '/^== /{last=this; this=NR} {line[NR]=$0} END {for (i = last + 2; i <= last + 26; i++) print line[i]}' \
  "$demo/screen.txt" | sed 's/ *$//' | { grep -v '^$' || true; } | sed 's/^/  | /'
show_ini 'C:\GW\SMTP\SMTPGET.INI' "$demo/c/GW/SMTP/SMTPGET.INI"
show_ini 'C:\GW\VXA\SMTPGET.INI' "$demo/c/GW/VXA/SMTPGET.INI"
show_ini 'M:\MAILDATA\KSTRL\KSCOMMON.INI' "$demo/m/MAILDATA/KSTRL/KSCOMMON.INI"
common=$demo/m/MAILDATA/KSTRL

step "Filling the post office outbox M:\\OUTBOX with a mixed batch"
# message NAME PRIORITY SUBJECT FROM "TO..." TEXT [ATTACHMENT-NAME ATTACHMENT-BYTES]...
message() {
  local name=$1 priority=$2 subject=$3 from=$4 to=$5 text=$6
  shift 6
  local file=$demo/m/OUTBOX/$name.TMP
  local body=${text//$'\n'/$'\r\n'}$'\r\n'
  {
    local recipient
    IFS='|' read -ra recipients <<< "$to"
    for recipient in "${recipients[@]}"; do printf 'TO:%s\r\n' "$recipient"; done
    printf 'FROM:%s\r\nDATE:2024-05-%02d\r\nTIME:09:%02d\r\nSUBJECT:%s\r\n' "$from" "$((10#${name#MSG} % 28 + 1))" \
      "$((10#${name#MSG} * 3 % 60))" "$subject"
    [[ -n $priority ]] && printf 'PRIORITY:%s\r\n' "$priority"
    local args=("$@") i
    for ((i = 0; i < ${#args[@]}; i += 2)); do
      printf 'ATTACHMENT:%s %d\r\n' "${args[i]}" "${#args[i + 1]}"
    done
    printf 'TEXT:%d\r\n%s' "$(printf '%s' "$body" | wc -c)" "$body"
    for ((i = 0; i < ${#args[@]}; i += 2)); do printf '%s' "${args[i + 1]}"; done
  } > "$file"
  mv "$file" "${file%.TMP}.MMF"
  printf '  %s  P%s  %-28s to %s\n' "$name" "${priority:--}" "\"$subject\"" "${to//|/, }"
}
message MSG01 3 "Quarterly figures" "CSI:HQNET/LONDON/JSMITH" \
  "SMTP:ann.lee@example.com|CSI:HQNET/PARIS/MDUPONT" $'Ann, Marc,\nthe figures for the quarter are attached.\nJohn' \
  FIGURES.XLS "Q1;Q2;Q3;Q4 1200;1350;1280;1410"
message MSG02 1 "Shipment delayed" "CSI:HQNET/LONDON/DEPOT" \
  "SMTP:fax!+44-20-7946-0018" $'The shipment of 12 May leaves two days late.'
message MSG03 2 "Telex confirmation" "CSI:HQNET/LONDON/SALES" \
  "SMTP:telex!851-23456" $'Order 4471 confirmed. Regards, Sales'
message MSG04 3 "Board minutes" "CSI:HQNET/LONDON/SECRETARY" \
  'CSI:FARNET/TOKYO/KSATO|SMTP:"Bob Jones" <bob.jones@example.org>' $'Minutes of the board meeting attached.' \
  MINUTES.TXT $'1. Opening\r\n2. Accounts\r\n3. Any other business\r\n'
message MSG05 "" "Price list" "CSI:HQNET/PARIS/MDUPONT" \
  "X400:c=GB;a=ATTMAIL;p=ACME;s=Brown|FAX:+1-212-555-0147" $'Our new price list is attached.' \
  PRICES.TXT "Widget 4.20 / Gadget 7.90"
message MSG06 5 "Lunch on Friday" "CSI:HQNET/LONDON/JSMITH" \
  "SMTP:Mary Smith (accounts) <mary@example.net>" $'Mary, lunch on Friday at one?'
message MSG07 3 "Re: contract draft" "CSI:HQNET/LONDON/LEGAL" \
  "SMTP:Legal Team <legal@example.com>|CSI:HQNET/BRANCH2/PBLACK" $'Here is the marked-up draft.' \
  CONTRACT.DOC "contract text v3" DRAFTNOTES.TEXT "see clause 7"
message MSG08 4 "Weekly report" "CSI:HQNET/PARIS/OPS" \
  "SMTP:@relay.example.com:ops@example.com" $'All systems normal this week.'
message MSG09 3 "Staff notice" "CSI:HQNET/LONDON/HR" \
  "SMTP:Staff: all@example.com;" $'The office is closed on Monday.'
message MSG10 3 "Visit next month" "CSI:HQNET/LONDON/JSMITH" \
  "CSI:OTHERNET/PO7/XYOUNG" $'Looking forward to your visit.'
message MSG11 2 "Delivery note" "CSI:HQNET/LONDON/DEPOT" \
  "SMTP:vxamail!depot42|SMTP:stock@example.com" $'Delivery note 991 for depot 42.' \
  NOTE991.TXT "3 pallets"
message MSG12 3 "Conference call" "CSI:HQNET/PARIS/MDUPONT" \
  "CSI:HQNET/LONDON/JSMITH|CSI:FARNET/OSAKA/HMORI|SMTP:partner@example.co.uk" $'Call at 15:00 CET, dial-in follows.'

step "SMTP gateway polls: SMTPGET.EXE -BFC:\\GW\\SMTP\\POLL.LOG C:\\GW\\SMTP\\POLL.MMF -DM -F2 -N4"
echo "(its queue is empty, so KSTRL first runs the fetch program and splits the batch into both queues;"
echo " -N4 lets it take four messages)"
"$bin/gwpoll" 'C:\GW\SMTP' 'C:\DELIVER\SMTP' -N4 || echo "(poll ended with status $?)"

step "VOXA gateway polls: SMTPGET.EXE -BFC:\\GW\\VXA\\POLL.LOG C:\\GW\\VXA\\POLL.MMF -DM -F2 -J"
echo "(-J: post office (CSI) recipients get the message wrapped, addressed to their post office's XXENC mailbox)"
"$bin/gwpoll" 'C:\GW\VXA' 'C:\DELIVER\VOXA' -J || echo "(poll ended with status $?)"

step "What each gateway received (C:\\DELIVER\\SMTP and C:\\DELIVER\\VOXA)"
for gateway in SMTP VOXA; do
  echo "$gateway gateway:"
  for file in "$demo/c/DELIVER/$gateway"/*.MSG; do
    [[ -e $file ]] || { echo "  (nothing)"; continue; }
    # The header lines only: the content after TEXT may hold a whole message (ENCATT).
    header=$(awk '/^X?TEXT:/ {exit} {print}' "$file" | tr -d '\r')
    subject=$(grep -a -m1 '^SUBJECT:' <<< "$header" | cut -d: -f2-)
    recipients=$(grep -a '^TO:' <<< "$header" | cut -d: -f2- | paste -sd, - | sed 's/,/, /g')
    attachments=$(grep -a '^ATTACHMENT:' <<< "$header" | cut -d: -f2 | cut -d' ' -f1 | paste -sd, - || true)
    printf '  %s  %-22s to %s%s\n' "$(basename "$file")" "\"$subject\"" "$recipients" \
      "${attachments:+   [attached: ${attachments//,/, }]}"
  done
done

step "Still queued for each gateway"
"$bin/dropls" 'M:\MAILDATA\KSTRL\DROPSMTP.BIN' || true
"$bin/dropls" 'M:\MAILDATA\KSTRL\DROPVXA.BIN' || true
if [[ -e $common/KSPMMFF.GET ]]; then
  echo "fetched messages not yet stored: M:\\MAILDATA\\KSTRL\\KSPMMFF.GET ($(wc -c < "$common/KSPMMFF.GET") bytes)"
else
  echo "fetched-messages file M:\\MAILDATA\\KSTRL\\KSPMMFF.GET: none left (every fetched message was stored)"
fi
echo "post office outbox M:\\OUTBOX: $(find "$demo/m/OUTBOX" -maxdepth 1 -name '*.MMF' | wc -l) message(s) waiting"

step "Last records of the activity log M:\\MAILDATA\\KSTRL\\KSTRL.LOG (type, date and time, gateway, body)"
tail -n 14 "$common/KSTRL.LOG" | tr -d '\r' | sed 's/ *$//; s/^/  /'

step "The administration command, started in the SMTP gateway's directory: kestrel queue list"
(cd "$demo/c/GW/SMTP" && "$bin/kestrel" queue list) | sed 's/^/  /' || echo "(kestrel ended with status $?)"

step "The administration command: kestrel log summary (the activity log per gateway)"
(cd "$demo/c/GW/SMTP" && "$bin/kestrel" log summary) | sed 's/^/  /' || echo "(kestrel ended with status $?)"

step "The administration command: kestrel check (the installation's set-up, one finding a line)"
# check ends with 1 when it has warnings and 2 with errors; the demo goes on.
status=0
(cd "$demo/c/GW/SMTP" && "$bin/kestrel" check) | sed 's/^/  /' || status=$?
echo "  (kestrel check ended with status $status)"

step "The installation step for kestrel: kestrel setup (here into $demo/kestrel.conf, not /etc/kestrel)"
(cd "$demo/c/GW/SMTP" && "$bin/kestrel" --config "$demo/kestrel.conf" setup) | sed 's/^/  /' ||
  echo "(kestrel setup ended with status $?)"

step "The status page: kestrel report --html $demo/status.html (from anywhere, with the configuration file)"
status=0
(cd / && env -u KESTREL_DRIVES KESTREL_CONFIG="$demo/kestrel.conf" "$bin/kestrel" report --html "$demo/status.html") ||
  status=$?
echo "  $demo/status.html: $(wc -c <"$demo/status.html" 2>/dev/null || echo 0) bytes (kestrel report ended with status $status); open it in a browser"

step "Done. The installation stays in $demo for a look around; the next run starts afresh."
# Each path single-quoted for the shell (one holding a quote in the shell's own escapes).
quote() { if [[ $1 == *"'"* ]]; then printf '%q' "$1"; else printf "'%s'" "$1"; fi; }
echo "To reach the demo installation from a shell:"
echo "  export KESTREL_DRIVES=$(quote "$KESTREL_DRIVES")"
echo "  cd $(quote "$demo/c/GW/SMTP")"
echo "then, for example, $(quote "$bin/kestrel") queue list (kestrel check, kestrel log summary, ...);"
echo "or from anywhere, without KESTREL_DRIVES:"
echo "  KESTREL_CONFIG=$(quote "$demo/kestrel.conf") $(quote "$bin/kestrel") queue list"
