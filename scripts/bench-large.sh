#!/usr/bin/env bash
# The large-sample benchmark: generated table-mode files of the four kinds at n = 10^4, 10^5
# and 10^6 (written once to build-bench/large/ by icsaddle_large --write), each analysed as a
# whole process by icsaddle's table mode (icsaddle FILE --engine fast: read, fit, the seven
# methods, the report on the console; median of --runs runs, one run at 10^6) and, up to
# --classic-max subjects, with --engine classic; then one run of icsaddle_large with the fit
# timed on its own (phases, iterations), the peak resident memory, and the growth exponent of the
# process time from the smallest to the largest n. Called by scripts/bench.sh --large.
# Options: --sizes 10000,100000,1000000 --runs 3 --classic-max 10000 --threads 0 (the threads of
# the phase runs; the table mode takes one per processor) --cpus LIST (every run restricted to
# those processors by taskset, e.g. --cpus 0,1 for a machine of two cores; the library's
# threads follow the affinity mask). A run of 10^7 subjects (--sizes 10000000) takes some 2.4 GB.
set -euo pipefail
cd "$(dirname "$0")/.."
sizes="10000,100000,1000000"
runs=3
classic_max=10000
threads=0
cpus=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --classic-max) classic_max="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
large=build-bench/bench/icsaddle_large
program=build-bench/icsaddle
# The runs' prefix: taskset when --cpus restricts them.
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
mkdir -p build-bench/large
IFS=, read -r -a size_list <<< "$sizes"
kinds=(visit_months inspection_times current_status exact_times)

# Seconds of one whole process and its peak memory in MB, "seconds mb".
one_run() {
  local file="$1" engine="$2" start end kb
  start=$(date +%s.%N)
  kb=$( { /usr/bin/time -f "%M" ${pin[@]+"${pin[@]}"} "$program" "$file" --engine "$engine" \
          > /dev/null; } 2>&1 \
        | tail -1)
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc -l) $(echo "$kb / 1024" | bc -l)"
}

# Median of the process times of `count` runs, and the largest peak memory.
median_run() {
  local file="$1" engine="$2" count="$3" times=() peak=0 t mb
  for ((r = 0; r < count; ++r)); do
    read -r t mb < <(one_run "$file" "$engine")
    times+=("$t")
    peak=$(echo "if ($mb > $peak) $mb else $peak" | bc -l)
  done
  t=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  echo "$t $peak"
}

echo "| kind | n | m | EM + ICM iterations | fit (s) | whole process, fast (s) | peak memory (MB) | bytes per subject | whole process, classic (s) | classic / fast |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
declare -A first_time last_time
for kind in "${kinds[@]}"; do
  for n in "${size_list[@]}"; do
    file="build-bench/large/$kind-$n.csv"
    [ -f "$file" ] || "$large" --write "$kind" "$n" "$file"
    count=$runs
    [ "$n" -ge 1000000 ] && count=1
    read -r fast_time fast_mb < <(median_run "$file" fast "$count")
    phases=$(${pin[@]+"${pin[@]}"} "$large" "$file" --engine fast --threads "$threads" --phases \
             | head -1)
    m=$(echo "$phases" | awk '{print $4}')
    em=$(echo "$phases" | awk '{print $8}')
    icm=$(echo "$phases" | awk '{print $10}')
    fit=$(echo "$phases" | awk '{for (i = 1; i < NF; ++i) if ($i == "fit") print $(i + 1)}')
    per=$(echo "$fast_mb * 1048576 / $n" | bc -l)
    classic="-"
    ratio="-"
    if [ "$n" -le "$classic_max" ]; then
      read -r classic_time classic_mb < <(median_run "$file" classic 1)
      classic=$(printf '%.2f' "$classic_time")
      ratio=$(printf '%.0fx' "$(echo "$classic_time / $fast_time" | bc -l)")
    fi
    printf '| %s | %d | %d | %d + %d | %.2f | %.2f | %.0f | %.0f | %s | %s |\n' "$kind" "$n" "$m" \
      "$em" "$icm" "$fit" "$fast_time" "$fast_mb" "$per" "$classic" "$ratio"
    [ -n "${first_time[$kind]:-}" ] || first_time[$kind]="$n $fast_time"
    last_time[$kind]="$n $fast_time"
  done
done
echo
echo "Growth of the whole-process time, fast engine: time ~ n^k from the smallest to the largest n"
for kind in "${kinds[@]}"; do
  read -r n0 t0 <<< "${first_time[$kind]}"
  read -r n1 t1 <<< "${last_time[$kind]}"
  if [ "$n1" -gt "$n0" ]; then
    printf '  %s: k = %.2f\n' "$kind" "$(echo "l($t1 / $t0) / l($n1 / $n0)" | bc -l)"
  fi
done
