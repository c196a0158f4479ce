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
own, \`Xvfb CPU\` the X server's per listing. Memory is measured in a fresh process: its size
with the main window shown and the list empty (idle), the peak during one listing above that, and
what the listing keeps.

- Date: $(date -u '+%Y-%m-%d %H:%M UTC')
- Machine: $machine
- Load average when the run ended (1, 5, 15 min; the machine is shared): $(cut -d' ' -f1-3 /proc/loadavg)
HEADER
  for locale in "${locales[@]}"; do
    jq -r --arg locale "$locale" '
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
          kept: $median.kept_above_idle_MiB, error: $error.error_message } ] as $rows
  | def t($kind; $n): ($rows | map(select(.kind == $kind and .n == $n)) | first | .time);
    def peak($n): ($rows | map(select(.kind == "BM_Listing" and .n == $n)) | first | .peak);
    def target($text; $value; $limit): "| \($text) | \($value | fmt) | \(verdict($value; $limit)) |";
  "",
  "## \($locale)",
  "",
  "| Case | Time (ms) | CPU (ms) | Xvfb CPU (ms) | Lines | Peak above idle (MiB) | Kept (MiB) | Idle (MiB) |",
  "|---|---:|---:|---:|---:|---:|---:|---:|",
  ($rows[] | "| \(.case) | \(if .error then "error: \(.error)" else (.time | fmt) end) | \(.cpu | fmt) | \(.xvfb | fmt) | \(.lines // "" ) | \(.peak | fmt) | \(.kept | fmt) | \(.idle | fmt) |"),
  "",
  "| Target (\($locale)) | Measured | |",
  "|---|---:|---|",
  target("BM_Listing/10000 / BM_Floor/10000 <= 1.5 x"; ratio(t("BM_Listing"; 10000); t("BM_Floor"; 10000)); 1.5),
  target("BM_ListingWmName/10000 / BM_FloorWmName/10000 <= 2 x"; ratio(t("BM_ListingWmName"; 10000); t("BM_FloorWmName"; 10000)); 2),
  target("BM_Listing/100 / BM_Floor/100 <= 2 x"; ratio(t("BM_Listing"; 100); t("BM_Floor"; 100)); 2),
  target("BM_ListingManaged/1000 / BM_FloorManaged/1000 <= 2 x"; ratio(t("BM_ListingManaged"; 1000); t("BM_FloorManaged"; 1000)); 2),
  target("BM_ListingManaged/1000 / BM_WmctrlManaged/1000 < 1/3"; ratio(t("BM_ListingManaged"; 1000); t("BM_WmctrlManaged"; 1000)); 0.3333),
  target("BM_Listing/100000 / BM_Listing/10000 <= 11 x"; ratio(t("BM_Listing"; 100000); t("BM_Listing"; 10000)); 11),
  target("Peak of a listing of 100,000 lines above idle <= 24 MiB"; peak(100000); 24)
' "$work/$locale.json"
  done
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
