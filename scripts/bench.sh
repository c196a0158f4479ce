#!/usr/bin/env bash
# Builds the listing benchmark (Release, in build-bench/), runs it on private X desktops and writes
# bench/RESULTS.md: the table, the ratios of the listing to the floor, the targets, the machine
# and the date; then the native windows' calls on KWin (kwin_bench). Extra arguments go to both
# benchmarks (e.g. --benchmark_filter='/1000/').
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DTAMVIREL_BENCH=ON >/dev/null
cmake --build build-bench --target listing_bench kwin_bench

# Each case is run this many times; the table gives the median.
repetitions="${BENCH_REPETITIONS:-5}"
# Every case runs in both locales: Hungarian collation has rules of its own (digraphs) that a
# fast path of English text could get wrong or lose.
locales=(en_US.UTF-8 hu_HU.UTF-8)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for locale in "${locales[@]}"; do
  echo "== $locale"
  LC_ALL="$locale" LANG="$locale" build-bench/bench/listing_bench \
      --benchmark_repetitions="$repetitions" --benchmark_display_aggregates_only=true \
      --benchmark_out="$work/$locale.json" --benchmark_out_format=json "$@"
done

# Instruction counts, which do not depend on the machine's load: each case's timed iterations
# under callgrind (the benchmark counts only those), per iteration. The largest cases are left out,
# callgrind being some fifty times slower.
count_instructions() {
  local locale="$1" out="$work/$locale.callgrind"
  mkdir -p "$out"
  LC_ALL="$locale" LANG="$locale" valgrind --tool=callgrind --collect-atstart=no \
      --callgrind-out-file="$out/profile.%p" build-bench/bench/listing_bench \
      --benchmark_filter='^BM_(Floor|Listing)(WmName)?/(100|1000|10000)/' \
      --benchmark_min_time=0.01 >"$out/log" 2>&1 || true
  # Each profile is named "<case> <iterations>"; the run with the most iterations counts.
  for profile in "$out"/profile.*.*; do
    [ -e "$profile" ] || continue
    awk '/^desc: Trigger: Client Request: / { name = $5; iterations = $6 }
         /^totals: / { if (iterations > 0) print name, iterations, $2 / iterations }' "$profile"
  done | sort -k1,1 -k2,2n | awk '{ last[$1] = $3 } END { for (c in last) printf "{\"case\": \"%s\", \"instructions\": %d}\n", c, last[c] }' \
      | jq -s 'map({(.case): .instructions}) | add // {}' >"$work/$locale.instructions.json"
}
if command -v valgrind >/dev/null; then
  for locale in "${locales[@]}"; do
    echo "== $locale, instructions (callgrind)"
    count_instructions "$locale"
  done
fi
# KWin's calls do not depend on the locale: one run.
echo "== KWin"
build-bench/bench/kwin_bench \
    --benchmark_repetitions="$repetitions" --benchmark_display_aggregates_only=true \
    --benchmark_out="$work/kwin.json" --benchmark_out_format=json "$@"

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, \
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $(uname -sr); \
Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null || echo '?'); \
Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6)"

{
  cat <<HEADER
# Listing benchmark results

Written by \`bash scripts/bench.sh\` from one run of \`build-bench/bench/listing_bench\` (Release)
in each locale. Each desktop has its own Xvfb and a separate client holding N titled top-level
windows, unmapped: titled as toolkits title them (_NET_WM_NAME and WM_NAME, every third title in
Hungarian beyond ASCII), or with WM_NAME only (\`WmName\`); under openbox (\`Managed\`) mapped and
managed. The floor asks the X server for the least the same answer needs: QueryTree of the root
(managed: and _NET_CLIENT_LIST), then the title of every root child (and client), on a connection
of its own. \`BM_WmctrlManaged\` is \`wmctrl -l\` on the managed desktop, start-up included.
Times are wall-clock medians of $repetitions runs of each case; CPU is the benchmark process's
own, \`Xvfb CPU\` the X server's per listing. Instructions are the benchmark process's own in
one timed iteration, counted by callgrind (\`--collect-atstart=no\`, the benchmark counting its
timed iterations only), which do not depend on the machine's load; the X server's are not
counted (it answers the floor's and the listing's requests alike: the same requests, byte for
byte). Memory is measured in a fresh process: its size with the main window shown and the list
empty (idle), the peak during one listing above that, and what the listing keeps. The ratios in
CPU are of the process's and the X server's CPU together.

- Date: $(date -u '+%Y-%m-%d %H:%M UTC')
- Machine: $machine
- Load average when the run ended (1, 5, 15 min; the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)
HEADER
  for locale in "${locales[@]}"; do
    instructions="$work/$locale.instructions.json"
    [ -s "$instructions" ] || echo '{}' >"$instructions"
    jq -r --arg locale "$locale" --slurpfile counted "$instructions" '
  def fmt: if . == null then "" elif . >= 100 then (. * 10 | round / 10 | tostring)
           elif . >= 1 then (. * 100 | round / 100 | tostring)
           else (. * 1000 | round / 1000 | tostring) end;
  def ratio($a; $b): if $a == null or $b == null then null else $a / $b end;
  def verdict($value; $limit): if $value == null then "not measured"
           elif $value <= $limit then "met" else "**not met**" end;
  [.benchmarks[] | .case = (.run_name | sub("/real_time$"; ""))] as $all
  | ($all | map(.case) | reduce .[] as $c ([]; if index([$c]) then . else . + [$c] end)) as $cases
  | [ $cases[] as $c
      | ($all | map(select(.case == $c))) as $runs
      | ($runs | map(select(.aggregate_name == "median")) | first) as $median
      | ($runs | map(select(.error_occurred == true)) | first) as $error
      | { case: $c, kind: ($c | split("/")[0]), n: ($c | split("/")[1] | tonumber),
          time: (if $error == null then $median.real_time else null end),
          cpu: (if $error == null then $median.cpu_time else null end),
          xvfb: $median.xvfb_cpu_ms, lines: ($median.lines // $median.windows),
          peak: $median.peak_above_idle_MiB, idle: $median.idle_MiB,
          kept: $median.kept_above_idle_MiB, error: $error.error_message,
          instructions: ($counted[0][$c]) } ] as $rows
  | def t($kind; $n): ($rows | map(select(.kind == $kind and .n == $n)) | first | .time);
    def both($kind; $n): ($rows | map(select(.kind == $kind and .n == $n)) | first
           | if .cpu == null or .xvfb == null then null else .cpu + .xvfb end);
    def ins($kind; $n): ($rows | map(select(.kind == $kind and .n == $n)) | first | .instructions);
    def mega: if . == null then "" else (. / 1e6 | fmt) end;
    def peak($n): ($rows | map(select(.kind == "BM_Listing" and .n == $n)) | first | .peak);
    def target($text; $value; $limit): "| \($text) | \($value | fmt) | \(verdict($value; $limit)) |";
  "",
  "## \($locale)",
  "",
  "| Case | Time (ms) | CPU (ms) | Xvfb CPU (ms) | Instructions (M) | Lines | Peak above idle (MiB) | Kept (MiB) | Idle (MiB) |",
  "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
  ($rows[] | "| \(.case) | \(if .error then "error: \(.error)" else (.time | fmt) end) | \(.cpu | fmt) | \(.xvfb | fmt) | \(.instructions | mega) | \(.lines // "" ) | \(.peak | fmt) | \(.kept | fmt) | \(.idle | fmt) |"),
  "",
  "| Target (\($locale)) | Measured | |",
  "|---|---:|---|",
  target("BM_Listing/10000 / BM_Floor/10000 in CPU <= 1.3 x"; ratio(both("BM_Listing"; 10000); both("BM_Floor"; 10000)); 1.3),
  "| BM_Listing/10000 / BM_Floor/10000 in instructions of the process alone | \(ratio(ins("BM_Listing"; 10000); ins("BM_Floor"; 10000)) | fmt) | the X server not counted |",
  target("BM_Listing/1000 / BM_Floor/1000 in CPU <= 1.5 x"; ratio(both("BM_Listing"; 1000); both("BM_Floor"; 1000)); 1.5),
  target("BM_Listing/100 / BM_Floor/100 in CPU <= 1.5 x"; ratio(both("BM_Listing"; 100); both("BM_Floor"; 100)); 1.5),
  target("BM_Listing/10000 / BM_Floor/10000 in wall time <= 1.5 x"; ratio(t("BM_Listing"; 10000); t("BM_Floor"; 10000)); 1.5),
  target("BM_ListingWmName/10000 / BM_FloorWmName/10000 <= 2 x"; ratio(t("BM_ListingWmName"; 10000); t("BM_FloorWmName"; 10000)); 2),
  target("BM_Listing/100 / BM_Floor/100 in wall time <= 2 x"; ratio(t("BM_Listing"; 100); t("BM_Floor"; 100)); 2),
  target("BM_ListingManaged/1000 / BM_FloorManaged/1000 <= 2 x"; ratio(t("BM_ListingManaged"; 1000); t("BM_FloorManaged"; 1000)); 2),
  target("BM_ListingManaged/1000 / BM_WmctrlManaged/1000 < 1/3"; ratio(t("BM_ListingManaged"; 1000); t("BM_WmctrlManaged"; 1000)); 0.3333),
  target("BM_Listing/100000 / BM_Listing/10000 <= 11 x"; ratio(t("BM_Listing"; 100000); t("BM_Listing"; 10000)); 11),
  target("Peak of a listing of 100,000 lines above idle <= 24 MiB"; peak(100000); 24)
' "$work/$locale.json"
  done
  # Hungarian against English: the same listing in the two locales.
  jq -r -n --slurpfile en "$work/en_US.UTF-8.json" --slurpfile hu "$work/hu_HU.UTF-8.json" \
      --slurpfile en_counted "$work/en_US.UTF-8.instructions.json" \
      --slurpfile hu_counted "$work/hu_HU.UTF-8.instructions.json" '
  def fmt: if . == null then "not measured" else (. * 1000 | round / 1000 | tostring) end;
  def median($runs; $c): $runs[0].benchmarks
      | map(select(.run_name == "\($c)/real_time" and .aggregate_name == "median")) | first;
  def cpu($runs; $c): median($runs; $c) | if . == null then null else .cpu_time + .xvfb_cpu_ms end;
  def ratio($a; $b): if $a == null or $b == null then null else $a / $b end;
  def verdict($value): if $value == null then "not measured" elif $value <= 1.05 then "met"
      else "**not met**" end;
  ratio(cpu($hu; "BM_Listing/10000"); cpu($en; "BM_Listing/10000")) as $cpu
  | ratio($hu_counted[0]["BM_Listing/10000"]; $en_counted[0]["BM_Listing/10000"]) as $ins
  | "", "## Hungarian against English", "",
    "| Target | Measured | |", "|---|---:|---|",
    "| BM_Listing/10000 in hu_HU / in en_US, CPU <= 1.05 | \($cpu | fmt) | \(verdict($cpu)) |",
    "| BM_Listing/10000 in hu_HU / in en_US, instructions <= 1.05 | \($ins | fmt) | \(verdict($ins)) |"'
  cat <<KWIN

## Native windows on KWin

A headless KWin (\`Kwin5\`: Debian 12's 5.27; \`Kwin6\`: the newer root's, where it is set up)
with one xlogo through XWayland and N native Qt 6 windows; the program's window manager runs as
the desktop's user and is driven over a pipe. \`BM_KwinListing/N\` is one enumeration (the X11
layer's part on XWayland and one KWin script), \`BM_KwinHide\` and \`BM_KwinShow\` one call each
on a native window; \`round_trips\` and \`backend_ms\` are what the backend itself counted in its
latest call. \`BM_X11ListingOnXWayland\` is the X11 layer's listing of the same XWayland alone.

| Case | Time (ms) | Round trips | Backend (ms) | Lines |
|---|---:|---:|---:|---:|
KWIN
  jq -r '
  def fmt: if . == null then "" elif . >= 1 then (. * 100 | round / 100 | tostring)
           else (. * 1000 | round / 1000 | tostring) end;
  .benchmarks[]
  | select(.aggregate_name == "median" or .error_occurred == true)
  | "| \(.run_name | sub("/real_time$"; "")) | \(if .error_occurred then "skipped: \(.error_message)" else (.real_time | fmt) end) | \(.round_trips // "") | \(.backend_ms | fmt) | \(.lines // "") |"
  ' "$work/kwin.json" | uniq
} >bench/RESULTS.md
echo "wrote bench/RESULTS.md"
