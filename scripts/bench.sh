#!/usr/bin/env bash
# Builds the listing benchmark (Release, in build-bench/), runs it on private X desktops and writes
# bench/RESULTS.md: the table, the ratios of the listing to the floor, the targets, the machine
# and the date. Extra arguments go to the benchmark (e.g. --benchmark_filter='/1000/').
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
    -DTAMVIREL_BENCH=ON >/dev/null
cmake --build build-bench --target listing_bench

# Each case is run this many times; the table gives the median.
repetitions="${BENCH_REPETITIONS:-5}"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
build-bench/bench/listing_bench --benchmark_repetitions="$repetitions" \
    --benchmark_display_aggregates_only=true --benchmark_out="$json" \
    --benchmark_out_format=json "$@"

machine="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cores, \
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo); $(uname -sr); \
Xvfb $(dpkg-query -W -f='${Version}' xvfb 2>/dev/null || echo '?'); \
Qt $(pkg-config --modversion Qt6Core 2>/dev/null || echo 6)"

# One row per case: the median of its runs, or the error that stopped it.
jq -r --arg machine "$machine" --arg date "$(date -u '+%Y-%m-%d %H:%M UTC')" \
    --arg reps "$repetitions" '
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
  "# Listing benchmark results",
  "",
  "Written by `bash scripts/bench.sh` from one run of `build-bench/bench/listing_bench` (Release).",
  "Each case has its own Xvfb and a separate client holding N titled top-level windows",
  "(unmapped; under openbox mapped and managed). Times are wall-clock medians of \($reps) runs of",
  "each case; CPU is the benchmark process'\''s own, `Xvfb CPU` the X server'\''s per listing.",
  "Memory is measured in a fresh process: its size with the main window shown and the list",
  "empty (idle), the peak during one listing above that, and what the listing keeps.",
  "",
  "- Date: \($date)",
  "- Machine: \($machine)",
  "- Load average when the run started (1, 5, 15 min; the machine is shared): \(.context.load_avg | map(. * 100 | round / 100 | tostring) | join(", "))",
  "",
  "| Case | Time (ms) | CPU (ms) | Xvfb CPU (ms) | Lines | Peak above idle (MiB) | Kept (MiB) | Idle (MiB) |",
  "|---|---:|---:|---:|---:|---:|---:|---:|",
  ($rows[] | "| \(.case) | \(if .error then "error: \(.error)" else (.time | fmt) end) | \(.cpu | fmt) | \(.xvfb | fmt) | \(.lines // "" ) | \(.peak | fmt) | \(.kept | fmt) | \(.idle | fmt) |"),
  "",
  "## Ratios",
  "",
  "| N | BM_Listing / BM_Floor | BM_ListingManaged / BM_Floor |",
  "|---:|---:|---:|",
  ($rows | map(select(.kind == "BM_Floor")) | .[] | .n as $n
   | "| \($n) | \(ratio(t("BM_Listing"; $n); t("BM_Floor"; $n)) | fmt) | \(ratio(t("BM_ListingManaged"; $n); t("BM_Floor"; $n)) | fmt) |"),
  "",
  "## Targets",
  "",
  "| Target | Measured | |",
  "|---|---:|---|",
  "| BM_Listing/10000 <= 1.5 x BM_Floor/10000 | \(ratio(t("BM_Listing"; 10000); t("BM_Floor"; 10000)) | fmt) x | \(verdict(ratio(t("BM_Listing"; 10000); t("BM_Floor"; 10000)); 1.5)) |",
  "| BM_Listing/100 <= 2 x BM_Floor/100 | \(ratio(t("BM_Listing"; 100); t("BM_Floor"; 100)) | fmt) x | \(verdict(ratio(t("BM_Listing"; 100); t("BM_Floor"; 100)); 2)) |",
  "| BM_Listing/100000 <= 12 x BM_Listing/10000 | \(ratio(t("BM_Listing"; 100000); t("BM_Listing"; 10000)) | fmt) x | \(verdict(ratio(t("BM_Listing"; 100000); t("BM_Listing"; 10000)); 12)) |",
  "| Listing of 100,000 lines <= 64 MiB above idle | \(peak(100000) | fmt) MiB | \(verdict(peak(100000); 64)) |"
' "$json" >bench/RESULTS.md
echo "wrote bench/RESULTS.md"
