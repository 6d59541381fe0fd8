#!/bin/bash
# Backup speed on loopback: tessomar-cli backup of one channel from tessomar-dvrsim, as a
# multiple of real time, with the control's CPU share and the files it wrote.
#
#   bench/backup_speed.sh [BUILD_DIR] [MINUTES]
#
# Runs, each over a window of MINUTES (default 10):
#   encoded   D1 (704 x 576, 25 pictures a second) with sound, every picture encoded by the
#             simulator with x264: the simulator's encoder is the limit
#   repeated  the same with one encoded second repeated (--repeat-archive-second): no encoder
#             in the way, so this measures the transport and the control (goal: 50x)
#   cif-5fps  CIF thinned to 5 pictures a second (--archive-fps 5), repeated (goal: 200x)
# Under each: the transport's bound for that stream (one reply per connection per 10 ms tick,
# each as large as the control's 294912-byte receive buffer) and the control's counters.
# The control's CPU share is its user + system time over the wall time (goal: below 50 % of
# one core). Last, one short window copied fast and copied slowly (--backup-speed 1, a
# recorder copying at the recording's pace) must give the same samples (ffmpeg framemd5).
set -eu
BUILD=${1:-build}
MINUTES=${2:-10}
BIN=$BUILD/bin
OUT=$(mktemp -d)
SIM=
trap '[ -n "$SIM" ] && kill $SIM 2>/dev/null; rm -rf "$OUT"' EXIT

DAY=$(date -d yesterday +%Y-%m-%d)
FROM="$(date -d "$DAY" +%Y/%m/%d) 12:00:00"
RECEIVE_BUFFER=294912
CONNECTIONS=2
TICKS_PER_SECOND=100

# backup LABEL SECONDS -- SIMULATOR OPTIONS: one backup; sets SECONDS_TAKEN, CPU, BYTES.
backup() {
  label=$1 window=$2
  shift 3
  "$BIN/tessomar-dvrsim" --listen 127.0.0.1:0 "$@" >"$OUT/sim.log" 2>&1 &
  SIM=$!
  for _ in $(seq 50); do
    grep -q DVR_UK= "$OUT/sim.log" && break
    sleep 0.1
  done
  addr=$(sed -n 's/^listening on //p' "$OUT/sim.log")
  uk=$(sed -n 's/^DVR_UK=//p' "$OUT/sim.log")
  to=$(date -d "$DAY 12:00:00 $window seconds" "+%Y/%m/%d %H:%M:%S")
  local TIMEFORMAT='%U %S %R'
  { time TESSOMAR_LOG=1 "$BIN/tessomar-cli" backup --dvr "$addr" --uk "$uk" --channel 1 \
    --from "$FROM" --to "$to" --out "$OUT/$label.mov" >"$OUT/$label.out" 2>"$OUT/$label.err" \
    || true; } 2>"$OUT/$label.time"
  kill $SIM 2>/dev/null || true
  wait $SIM 2>/dev/null || true
  SIM=
  read -r user sys SECONDS_TAKEN <"$OUT/$label.time"
  CPU=$(echo "scale=1; 100 * ($user + $sys) / $SECONDS_TAKEN" | bc)
  BYTES=$(sed -n 's/.*bytes=\([0-9]*\).*/\1/p' "$OUT/$label.out" | paste -sd+ | bc)
}

run() {
  label=$1 what=$2 goal=$3
  shift 3
  window=$((MINUTES * 60))
  backup "$label" "$window" -- "$@"
  speed=$(echo "scale=1; $window / $SECONDS_TAKEN" | bc)
  echo "$label: $window s of $what in $SECONDS_TAKEN s = ${speed}x real time${goal:+ (goal ${goal}x)}," \
    "control CPU $CPU % of one core (goal < 50 %), $(grep -c '^file=' "$OUT/$label.out") file(s)," \
    "$BYTES bytes, $(sed -n 's/^result=//p' "$OUT/$label.out")"
  # The stream's bytes per second of window, against what the transport can carry at most.
  per_second=$(echo "$BYTES / $window" | bc)
  echo "  transport bound: $CONNECTIONS connections x $RECEIVE_BUFFER bytes per 10 ms tick =" \
    "$(echo "scale=1; $CONNECTIONS * $RECEIVE_BUFFER * $TICKS_PER_SECOND / 1000000" | bc) MB/s =" \
    "$(echo "$CONNECTIONS * $RECEIVE_BUFFER * $TICKS_PER_SECOND / $per_second" | bc)x real time for" \
    "$per_second bytes a second (one connection: $(echo "$RECEIVE_BUFFER * $TICKS_PER_SECOND / $per_second" | bc)x)"
  grep '^records=' "$OUT/$label.err" | sed 's/^/  /'
}

run encoded "D1 with sound, encoded" "" --audio on
run repeated "D1 with sound, repeated" 50 --audio on --repeat-archive-second
run cif-5fps "CIF at 5 pictures a second, repeated" 200 --audio on --resolution cif \
  --archive-fps 5 --repeat-archive-second

# The same window fast and slow: the same samples in every track.
if command -v ffmpeg >/dev/null; then
  backup fast 20 -- --audio on
  fast_s=$SECONDS_TAKEN
  backup slow 20 -- --audio on --backup-speed 1
  ffmpeg -v error -i "$OUT/fast.mov" -map 0 -c copy -f framemd5 "$OUT/fast.md5"
  ffmpeg -v error -i "$OUT/slow.mov" -map 0 -c copy -f framemd5 "$OUT/slow.md5"
  if cmp -s "$OUT/fast.md5" "$OUT/slow.md5"; then
    verdict="the same samples"
  else
    verdict="DIFFERENT samples"
  fi
  echo "fast vs slow: 20 s of D1 copied in $fast_s s and in $SECONDS_TAKEN s:" \
    "$(grep -vc '^#' "$OUT/fast.md5") packets, $verdict"
fi
