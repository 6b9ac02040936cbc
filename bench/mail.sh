#!/usr/bin/env bash
# bench/mail.sh: how fast KSTRL routes mail, against copying the same bytes
# with cp in the same run. `make bench` builds what it needs and runs it.
#
#   bash bench/mail.sh BIN-DIR
#
# Each case lays out a fresh installation in a scratch directory (the
# layout of the end-to-end tests: C:\KS the common area with the fetch
# stand-in pofetch as SMTPGET.BIN, C:\SMTPGW and C:\VOXAGW the gateways with
# KSTRL as SMTPGET.EXE, M:\OUTBOX the post office's outbox), copies its
# corpus into the outbox with cp (the "cp" figure), then polls the gateways
# with the built programs until every message is out and checks that each
# came out at its gateway. Every figure is the median of three runs.
#
# Cases (counts at scale 100):
#   smtp     10,000 messages of 2 KB for SMTP, polls with -N255
#   mix      10,000 messages for both gateways (15,000 deliveries), -J on VOXA
#   text     one message with a 200 MB text
#   attach   100 messages with a 2 MB attachment each
#   rcpt     one message with 20,000 recipients
#   leftover 1,000 messages beside 0, 2,000 and 20,000 files left in the
#            temporary area C:\KS\TEMP
#   common   1,000 messages beside 0 and 20,000 six-digit files left in the
#            common area C:\KS itself (every round's ratio is shown)
#   fetch    the fetch stand-in pofetch alone, taking the 10,000 messages
#            of smtp out of the outbox into a fetched file (its own copy)
# Then what must hold as the queue grows (KESTREL_BENCH_HOLD=0 leaves it
# out): 1,000 / 10,000 / 60,000 messages (60,000 and the stand-in alone on
# them as medians of three, against cp), a poll of 50 from 100 and from
# 60,000 pending and once the first 20,000 of the 60,000 are delivered, the
# peak memory of every poll, and the cost of a drop file add at 1,000 and
# 65,000 stored (bench_dropfile_add). Where strace is present, the system
# calls per message of the KSTRL runs that move 2,000 messages for SMTP,
# and the syncs (fsync, fdatasync) each of those polls asks for.
#
# Environment:
#   KESTREL_BENCH_SCALE  percentage of the counts and sizes (default 100);
#                        KESTREL_BENCH_SCALE=10 is a quick run
#   KESTREL_BENCH_HOLD   0 to leave out the growth section
#   KESTREL_BENCH_CASES  the cases to run, by name ("rcpt leftover"; default all)
# The machine's load (uptime) is printed beside the figures: other work on
# the machine weighs on every ratio.
#   KESTREL_BENCH_DIR    scratch directory (default build/bench-run)
set -euo pipefail

bin=${1:?usage: bash bench/mail.sh BIN-DIR}
bin=$(cd "$bin" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
scale=${KESTREL_BENCH_SCALE:-100}
hold=${KESTREL_BENCH_HOLD:-1}
work=${KESTREL_BENCH_DIR:-$root/build/bench-run}
for program in KSTRL pofetch mailbench; do
  [[ -x $bin/$program ]] || { echo "bench: $bin/$program is missing; build first" >&2; exit 1; }
done
if ! [[ $scale =~ ^[0-9]+$ ]] || ((scale < 1)); then
  echo "bench: KESTREL_BENCH_SCALE must be a positive percentage" >&2
  exit 1
fi

wanted() { [[ -z ${KESTREL_BENCH_CASES:-} || " $KESTREL_BENCH_CASES " == *" $1 "* ]]; }
scaled() { local n=$(($1 * scale / 100)); echo $((n < 1 ? 1 : n)); }
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
fail() { echo "bench: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/corpus"

# A fresh installation in $work/inst.
layout() {
  local i=$work/inst
  rm -rf "$i"
  mkdir -p "$i/c/KS/TEMP" "$i/c/SMTPGW" "$i/c/VOXAGW" "$i/post/SMTP" "$i/post/OUTBOX"
  printf '[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n' > "$i/c/SMTPGW/SMTPGET.INI"
  printf '[KESTREL Local]\r\nCallingGateway=VOXA\r\nKSTRLPath=C:\\KS\r\n' > "$i/c/VOXAGW/SMTPGET.INI"
  printf '[VXAGateway]\r\nIndirect_PO=FAR,FARGATE\r\nIndirect_PO=NET2/PO5,GATE5\r\n' > "$i/c/VOXAGW/VXAGW.INI"
  printf '[KESTREL Common]\r\nVOXAGatewayINI=C:\\VOXAGW\\VXAGW.INI\r\n[VXA TYPES]\r\nVXAaddr=vxamail!\r\nVXAaddr=fax!\r\nVXAaddr=telex!\r\n' \
    > "$i/c/KS/KSCOMMON.INI"
  printf 'NET1/PO1 po1.example.com\r\nNET1/PO2 po2.example.com\r\n' > "$i/post/SMTP/ADDR_MAP.CFG"
  ln -s "$bin/pofetch" "$i/c/KS/SMTPGET.BIN"
  ln -s "$bin/KSTRL" "$i/c/SMTPGW/SMTPGET.EXE"
  ln -s "$bin/KSTRL" "$i/c/VOXAGW/SMTPGET.EXE"
}
export KESTREL_DRIVES="C=$work/inst/c;M=$work/inst/post"

# corpus NAME KIND COUNT [SIZE]: generated once, copied into every run.
corpus() {
  [[ -d $work/corpus/$1 ]] || "$bin/mailbench" gen "$work/corpus/$1" "$2" "$3" "${4:-0}"
}

# leftovers N [WHERE]: files that earlier runs left in the temporary area
# (six digits and .TMP), or with WHERE "common" in the common area itself
# (six digits, the form of the names drawn there).
leftovers() {
  local n=$1
  ((n > 0)) || return 0
  if [[ ${2:-} == common ]]; then
    (cd "$work/inst/c/KS" && seq -f '%06g' 1 "$n" | xargs touch)
  else
    (cd "$work/inst/c/KS/TEMP" && seq -f '%06g.TMP' 1 "$n" | xargs touch)
  fi
}

# check GATEWAY MESSAGES [RECIPIENTS] [CONTENT-BYTES]
check() {
  local got
  got=$("$bin/mailbench" check "$work/inst" "$1") || fail "$case_name: $1 output unreadable"
  read -r messages subjects recipients content <<< "$got"
  [[ $messages -eq $2 ]] || fail "$case_name: $1 took $messages messages, expected $2"
  [[ -z ${3:-} || $recipients -eq $3 ]] || fail "$case_name: $1 took $recipients recipients, expected $3"
  [[ -z ${4:-} || $content -eq $4 ]] || fail "$case_name: $1 took $content content bytes, expected $4"
}

# run CORPUS LEFTOVERS GATEWAY-ARG...: one run; sets cp_s, poll_s, polls, peak_kb.
# LEFTOVERS is a count, or "common:COUNT" for files in the common area.
run() {
  local name=$1 left=$2
  shift 2
  layout
  if [[ $left == common:* ]]; then
    leftovers "${left#common:}" common
  else
    leftovers "$left"
  fi
  sync
  local t0 t1
  t0=$(now)
  cp -r "$work/corpus/$name/." "$work/inst/post/OUTBOX/"
  t1=$(now)
  cp_s=$(calc "$t1 - $t0")
  read -r poll_s polls peak_kb < <("$bin/mailbench" drain "$work/inst" "$@") || fail "$case_name: a poll failed"
  ((peak_kb > peak_all)) && peak_all=$peak_kb
  [[ -z $(find "$work/inst/post/OUTBOX" -name "*.MMF") ]] || fail "$case_name: messages are left in the outbox"
}

# run_fetch CORPUS: the stand-in alone takes the corpus out of the outbox
# into C:\KS\KSPMMFF.GET, as KSTRL starts it; sets cp_s and poll_s.
run_fetch() {
  layout
  sync
  local t0 t1
  t0=$(now)
  cp -r "$work/corpus/$1/." "$work/inst/post/OUTBOX/"
  t1=$(now)
  cp_s=$(calc "$t1 - $t0")
  t0=$(now)
  (cd "$work/inst/c/KS" && ./SMTPGET.BIN '-BFC:\KS\FETCH.LOG' 'C:\KS\KSPMMFF.GET' -DM -H -F2) ||
    fail "the stand-in ended with status $?"
  t1=$(now)
  poll_s=$(calc "$t1 - $t0")
  [[ -z $(find "$work/inst/post/OUTBOX" -name "*.MMF") ]] || fail "$case_name: messages are left in the outbox"
}

# measure_fetch LABEL CORPUS: three runs of the stand-in alone; sets m_cp, m_poll.
measure_fetch() {
  local cps=() polls_s=() k
  for k in 1 2 3; do
    run_fetch "$2"
    cps+=("$cp_s")
    polls_s+=("$poll_s")
  done
  m_cp=$(median "${cps[@]}")
  m_poll=$(median "${polls_s[@]}")
  printf '  %-40s %9.3f s  (cp %.4f s, load %s)\n' "$1" "$m_poll" "$m_cp" "$(load)" >&2
}

# The machine's load now, for the figures measured under it.
load() { uptime | sed 's/.*load average: //'; }

peak_all=0
rows=()
# measure LABEL CHECK-FUNCTION CORPUS LEFTOVERS GATEWAY-ARG...: three runs.
measure() {
  local label=$1 checker=$2
  shift 2
  local cps=() polls_s=() k
  for k in 1 2 3; do
    run "$@"
    $checker
    cps+=("$cp_s")
    polls_s+=("$poll_s")
  done
  m_cp=$(median "${cps[@]}")
  m_poll=$(median "${polls_s[@]}")
  printf '  %-40s %9.3f s  (cp %.4f s, %d polls, peak %d KB, load %s)\n' "$label" "$m_poll" "$m_cp" "$polls" "$peak_kb" \
    "$(load)" >&2
}

n_smtp=$(scaled 10000)
n_mix=$(scaled 10000)
text_bytes=$(scaled 209715200)
n_attach=$(scaled 100)
n_rcpt=$(scaled 20000)
n_left=$(scaled 1000)
echo "bench: scale $scale %, scratch $work" >&2
echo "bench: generating corpora" >&2
wanted smtp && corpus smtp smtp "$n_smtp"
wanted mix && corpus mix mix "$n_mix"
wanted text && corpus text text 1 "$text_bytes"
wanted attach && corpus attach attach "$n_attach" 2097152
wanted rcpt && corpus rcpt rcpt 1 "$n_rcpt"
wanted leftover || wanted common && corpus left smtp "$n_left"
wanted fetch && corpus smtp smtp "$n_smtp"

echo "bench: measuring (median of 3)" >&2
if wanted smtp; then
  case_name=smtp
  check_smtp() { check SMTP "$n_smtp"; }
  measure "$n_smtp messages of 2 KB for SMTP" check_smtp smtp 0 SMTP:-N255
  rows+=("| $n_smtp messages of 2 KB for SMTP, polls with -N255 until all are out | $(printf '%.2f s, %.0f msg/s' "$m_poll" "$(calc "$n_smtp / $m_poll")") | $(printf '%.1f' "$(calc "$m_poll / $m_cp")") | <= 3 x cp, the stand-in included |")
  smtp_poll=$m_poll smtp_cp=$m_cp
fi

if wanted mix; then
  case_name=mix
  mix_smtp=$(((n_mix + 1) / 2 + (n_mix + 2) / 4))
  mix_voxa=$(((n_mix + 1) / 2 + n_mix / 4))
  check_mix() { check SMTP "$mix_smtp"; check VOXA "$mix_voxa"; }
  measure "$n_mix messages for both gateways" check_mix mix 0 SMTP:-N255 VOXA:-N255,-J
  rows+=("| $n_mix messages, a mix for both gateways ($((mix_smtp + mix_voxa)) deliveries, -J on VOXA) | $(printf '%.2f s' "$m_poll") | $(printf '%.1f' "$(calc "$m_poll / $m_cp")") | <= 5 x cp |")
fi

if wanted text; then
  case_name=text
  check_text() { check SMTP 1 1 "$text_bytes"; }
  measure "one message with a $((text_bytes / 1048576)) MB text" check_text text 0 SMTP:-N255
  rows+=("| one message with a $((text_bytes / 1048576)) MB text | $(printf '%.2f s, %.1f MB/s' "$m_poll" "$(calc "$text_bytes / 1048576 / $m_poll")") | $(printf '%.1f' "$(calc "$m_poll / $m_cp")") | <= 4 x cp |")
fi

if wanted attach; then
  case_name=attach
  check_attach() { check SMTP "$n_attach" "$n_attach"; }
  measure "$n_attach messages with a 2 MB attachment" check_attach attach 0 SMTP:-N255
  rows+=("| $n_attach messages with a 2 MB attachment each | $(printf '%.2f s' "$m_poll") | $(printf '%.1f' "$(calc "$m_poll / $m_cp")") | <= 4 x cp |")
fi

if wanted rcpt; then
  case_name=rcpt
  check_rcpt() { check SMTP 1 "$n_rcpt"; }
  measure "one message with $n_rcpt recipients" check_rcpt rcpt 0 SMTP:-N255
  rows+=("| one message with $n_rcpt recipients | $(printf '%.3f s' "$m_poll") | $(printf '%.0f' "$(calc "$m_poll / $m_cp")") | <= 0.1 s |")
fi

if wanted leftover; then
  case_name=leftover
  check_left() { check SMTP "$n_left"; }
  left_a=$(scaled 2000)
  left_b=$(scaled 20000)
  # The three are run in turn, round after round, so that a change in the
  # machine's load while they run weighs on all three alike.
  left_none=() left_some=() left_many=()
  for k in 1 2 3; do
    for left in 0 "$left_a" "$left_b"; do
      run left "$left" SMTP:-N255
      check_left
      case $left in
        0) left_none+=("$poll_s") ;;
        "$left_a") left_some+=("$poll_s") ;;
        *) left_many+=("$poll_s") ;;
      esac
    done
  done
  base=$(median "${left_none[@]}")
  ratio_a=$(calc "$(median "${left_some[@]}") / $base")
  ratio_b=$(calc "$(median "${left_many[@]}") / $base")
  printf '  %-40s %9.3f s / %.3f s / %.3f s\n' "$n_left messages beside 0 / $left_a / $left_b" "$base" \
    "$(median "${left_some[@]}")" "$(median "${left_many[@]}")" >&2
  rows+=("| $n_left messages beside $left_a / $left_b files left in the temporary area | $(printf 'x %.2f / x %.2f slower than with none' "$ratio_a" "$ratio_b") | | <= x 1.2 at $left_b |")
fi

if wanted common; then
  case_name=common
  check_left() { check SMTP "$n_left"; }
  left_c=$(scaled 20000)
  # Round after round, so that the load weighs on both alike; each round's
  # own ratio is kept, as the goal holds for every one.
  common_none=() common_many=() common_ratios=()
  for k in 1 2 3; do
    run left 0 SMTP:-N255
    check_left
    common_none+=("$poll_s")
    run left "common:$left_c" SMTP:-N255
    check_left
    common_many+=("$poll_s")
    common_ratios+=("$(calc "${common_many[-1]} / ${common_none[-1]}")")
  done
  printf '  %-40s %9.3f s / %.3f s  (rounds x %s, load %s)\n' "$n_left messages beside 0 / $left_c in C:\KS" \
    "$(median "${common_none[@]}")" "$(median "${common_many[@]}")" "${common_ratios[*]}" "$(load)" >&2
  worst=$(printf '%s\n' "${common_ratios[@]}" | sort -g | tail -1)
  rows+=("| $n_left messages beside $left_c six-digit files left in the common area | $(printf 'x %.2f median, x %.2f in the worst round' "$(median "${common_ratios[@]}")" "$worst") | | <= x 1.2 in every round |")
fi

if wanted fetch; then
  case_name=fetch
  measure_fetch "the stand-in alone, $n_smtp messages" smtp
  fetch_poll=$m_poll
  rows+=("| the fetch stand-in alone, $n_smtp messages of 2 KB into the fetched file | $(printf '%.2f s' "$m_poll") | $(printf '%.1f' "$(calc "$m_poll / $m_cp")") | its own copy: <= 1.5 x cp |")
fi

holds=()
if [[ $hold != 0 ]]; then
  echo "bench: what must hold as the queue grows" >&2
  case_name=growth
  # 1,000 once; 10,000 as the smtp case measured it (or now); 60,000 and the
  # stand-in alone on 10,000 and 60,000 as medians of three against cp.
  c1=$(scaled 1000) c10=$(scaled 10000) c60=$(scaled 60000)
  corpus "grow$c1" smtp "$c1"
  run "grow$c1" 0 SMTP:-N255
  check SMTP "$c1"
  g1=$poll_s
  printf '  %-40s %9.3f s  (load %s)\n' "$c1 messages" "$g1" "$(load)" >&2
  if [[ -n ${smtp_poll:-} && $c10 == "$n_smtp" ]]; then
    g10=$smtp_poll g10_cp=$smtp_cp
  else
    corpus "grow$c10" smtp "$c10"
    check_g10() { check SMTP "$c10"; }
    measure "$c10 messages" check_g10 "grow$c10" 0 SMTP:-N255
    g10=$m_poll g10_cp=$m_cp
  fi
  corpus "grow$c60" smtp "$c60"
  check_g60() { check SMTP "$c60"; }
  measure "$c60 messages" check_g60 "grow$c60" 0 SMTP:-N255
  g60=$m_poll g60_cp=$m_cp
  if [[ -n ${fetch_poll:-} && $c10 == "$n_smtp" ]]; then
    f10=$fetch_poll
  else
    corpus "grow$c10" smtp "$c10"
    measure_fetch "the stand-in alone, $c10 messages" "grow$c10"
    f10=$m_poll
  fi
  measure_fetch "the stand-in alone, $c60 messages" "grow$c60"
  f60=$m_poll
  rows+=("| $c60 messages of 2 KB for SMTP, polls with -N255 until all are out | $(printf '%.2f s' "$g60") | $(printf '%.1f' "$(calc "$g60 / $g60_cp")") | <= 3.5 x cp |")
  rows+=("| growth $c60 / $c10 messages (cp x $(printf '%.1f' "$(calc "$g60_cp / $g10_cp")")) | $(printf 'x %.1f, the stand-in alone x %.1f' "$(calc "$g60 / $g10")" "$(calc "$f60 / $f10")") | | <= x 6.6 |")
  holds+=("growth: $c10 vs $c1 messages x $(printf '%.1f' "$(calc "$g10 / $g1")"), $c60 vs $c10 x $(printf '%.1f' "$(calc "$g60 / $g10")"); the stand-in alone $(printf '%.2f s / %.2f s' "$f10" "$f60")")
  # A poll of 50 once the queue holds the rest of the corpus; from 60,000
  # also once the first third of them is delivered, the delivered entries
  # still at the head of the drop file (below the compaction threshold).
  case_name=poll50
  poll50() {
    local k t0 t1
    t=()
    for k in 1 2 3; do
      rm -f "$work/inst/c/SMTPGW/OUT.MMF"
      t0=$(now)
      (cd "$work/inst/c/SMTPGW" && ./SMTPGET.EXE '-BFC:\SMTPGW\RUN.LOG' 'C:\SMTPGW\OUT.MMF' -DM -F2 -N50) ||
        fail "a poll of 50 ended with status $?"
      t1=$(now)
      t+=("$(calc "$t1 - $t0")")
    done
  }
  poll_n() {
    rm -f "$work/inst/c/SMTPGW/OUT.MMF"
    (cd "$work/inst/c/SMTPGW" && ./SMTPGET.EXE '-BFC:\SMTPGW\RUN.LOG' 'C:\SMTPGW\OUT.MMF' -DM -F2 "-N$1") ||
      fail "a poll of $1 ended with status $?"
  }
  p50=() p50_from=()
  for n in 100 60000; do
    c=$(scaled $n)
    ((c > 50)) || c=51
    p50_from+=("$c")
    corpus "grow$c" smtp "$c"
    layout
    cp -r "$work/corpus/grow$c/." "$work/inst/post/OUTBOX/"
    # The first poll fetches and splits the corpus (not timed); the next
    # three each take 50 of what is pending.
    poll_n 50
    poll50
    p50+=("$(median "${t[@]}")")
  done
  # The same queue on: polls of 255 until the first third is delivered.
  head=$((c / 3))
  delivered=200
  while ((delivered < head)); do
    step=$((head - delivered < 255 ? head - delivered : 255))
    poll_n "$step"
    delivered=$((delivered + step))
  done
  poll50
  p50_head=$(median "${t[@]}")
  holds+=("a poll of 50: $(printf '%.4f s' "${p50[0]}") from ${p50_from[0]} pending, $(printf '%.4f s' "${p50[1]}") from ${p50_from[1]}; $(printf '%.4f s' "$p50_head") once the first $head are delivered (load $(load))")
  rows+=("| a poll of 50 when the first $head of ${p50_from[1]} entries are delivered | $(printf '%.4f s, x %.1f' "$p50_head" "$(calc "$p50_head / ${p50[1]}")") a queue of ${p50_from[1]} pending | | <= x 1.5 |")
  if [[ -x $bin/bench_dropfile_add ]]; then
    # The median of the program's repetitions, per count of stored messages.
    adds=$("$bin/bench_dropfile_add" --benchmark_format=csv 2>/dev/null | awk -F, '
      /BM_AddToDropFileHolding/ {
        split($1, part, "/"); n = part[2]
        if (!(n in first)) { order[++count] = n; first[n] = $3; unit[n] = $5 }
        if ($1 ~ /_median"$/) median[n] = $3
      }
      END { for (i = 1; i <= count; i++) { n = order[i]; printf " %.1f %s at %s stored;", (n in median ? median[n] : first[n]), unit[n], n } }')
    holds+=("drop file add:${adds%; }")
  fi
fi
holds+=("peak memory of any poll: $((peak_all / 1024)).$(((peak_all % 1024) * 10 / 1024)) MB")

syscalls=""
syncs=""
mix_syncs=""
if command -v strace > /dev/null; then
  echo "bench: system calls per message (strace)" >&2
  case_name=strace
  c=$(scaled 2000)
  corpus "grow$c" smtp "$c"
  layout
  cp -r "$work/corpus/grow$c/." "$work/inst/post/OUTBOX/"
  mkdir -p "$work/strace"
  rm -f "$work/strace/"*
  MAILBENCH_WRAP="strace -c -o $work/strace/%" "$bin/mailbench" drain "$work/inst" SMTP:-N255 > /dev/null ||
    fail "a poll under strace failed"
  check SMTP "$c"
  # Sum the calls of every KSTRL run, per message moved.
  syscalls=$(awk -v n="$c" '
    $1 ~ /^[0-9.]+$/ && NF >= 5 && $NF != "total" { name = $NF; calls[name] += $4; if (NF == 6) errors[name] += $5; total += $4 }
    END {
      printf "total %.1f per message:", total / n
      k = 0
      while (k < 10) {
        best = ""; for (c in calls) if (best == "" || calls[c] > calls[best]) best = c
        if (best == "") break
        printf " %s %.1f", best, calls[best] / n
        if (errors[best] > 0) printf " (%.1f failing)", errors[best] / n
        delete calls[best]; k++
      }
      printf "\n"
    }' "$work/strace/"*)
  # The syncs each KSTRL run (one poll) asks for: fsync and fdatasync.
  count_syncs() {
    awk '
    FNR == 1 { polls++ }
    $1 ~ /^[0-9.]+$/ && NF >= 5 && ($NF == "fsync" || $NF == "fdatasync") {
      run[polls] += $4; kind[$NF] += $4; all += $4
    }
    END {
      most = 0; for (p in run) if (run[p] > most) most = run[p]
      printf "%d polls, %.1f per poll on average, at most %d (fdatasync %d, fsync %d in all)\n",
        polls, all / polls, most, kind["fdatasync"], kind["fsync"]
    }' "$work/strace/"*
  }
  syncs=$(count_syncs)
  # And for the mix of both gateways, VOXA polling with -J.
  corpus "mix$c" mix "$c"
  layout
  cp -r "$work/corpus/mix$c/." "$work/inst/post/OUTBOX/"
  rm -f "$work/strace/"*
  MAILBENCH_WRAP="strace -c -o $work/strace/%" "$bin/mailbench" drain "$work/inst" SMTP:-N255 VOXA:-N255,-J \
    > /dev/null || fail "a poll under strace failed"
  mix_syncs=$(count_syncs)
fi

echo
echo "Kestrel bench, scale $scale %, $(date -u '+%Y-%m-%d %H:%M UTC'), median of 3 runs; x cp: against cp of the same message files in the same run; load at the end $(load)"
echo
echo "| work | now | x cp | goal |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
for h in "${holds[@]}"; do echo "- $h"; done
[[ -n $syscalls ]] && echo "- system calls of KSTRL, $(scaled 2000) messages for SMTP: $syscalls"
[[ -n $syncs ]] && echo "- syncs of KSTRL, $(scaled 2000) messages for SMTP polled with -N255: $syncs"
[[ -n $mix_syncs ]] && echo "- syncs of KSTRL, a mix of $(scaled 2000) messages, VOXA polled with -J: $mix_syncs"
exit 0
