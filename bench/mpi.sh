#!/bin/sh
# umbra-mpi against umbra on this machine: wall time of whole runs, the
# same bytes checked. Two cases:
#   table     10^6 points x 40 windows (umbra-example-gen -w 40 -n 25000),
#             the fixed-point estimate and 5 Gibbs samples, --no-table
#   harmonic  the 900-window grid at 1/10 of its scale (999,900 points,
#             umbra-example-gen --grid 30 -n 1111), 3 fixed-point
#             iterations and 1 Gibbs sample, --no-table
#   fast      the table case with the fast solver and 5 exact samples (stages
#             every rank computes whole: the time of one rank's team)
# each as umbra -j 12, and umbra-mpi at 1 x 12, 2 x 6 and 4 x 3 (ranks x
# threads), mpirun --bind-to none (OpenMPI binds a rank to one core
# otherwise, and its threads with it).
# Then the largest resident set of umbra and of every rank (/usr/bin/time
# -f %M, one run each), when /usr/bin/time is there.
#   bench/mpi.sh BUILD-DIR WORK-DIR [REPEATS [CASES]]
# BUILD-DIR: a tree configured with -DUMBRA_MPI=ON (build-mpi, the mpi
# preset); WORK-DIR: where the data are made (about 800 MB).
set -eu
bin=$1/bin
work=$2
repeats=${3:-3}
cases=${4:-table harmonic fast}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mkdir -p "$work"
[ -s "$work/table.dat" ] || "$bin/umbra-example-gen" -w 40 -n 25000 > "$work/table.dat"
[ -s "$work/grid.dat" ] ||
  "$bin/umbra-example-gen" --grid 30 -n 1111 --windows-out "$work/grid.w" -o "$work/grid.dat"

# Seconds of one run of "$@", its standard output and error kept.
timed() {
  start=$(date +%s.%N)
  "$@" > "$work/out" 2> "$work/err" || { tail -n 3 "$work/err"; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# The configurations: umbra -j 12, then umbra-mpi ranks x threads.
configs="umbra 1x12 2x6 4x3"
run() {
  case $1 in
    umbra) timed "$bin/umbra" $opts -j 12 ;;
    *) timed mpirun -q --bind-to none --oversubscribe -np "${1%x*}" "$bin/umbra-mpi" $opts -j "${1#*x}" ;;
  esac
}

for case in $cases; do
  case $case in
    table) opts="-w 40 -l 1000000 -g 5 --seed 1 --no-table --input $work/table.dat" ;;
    fast) opts="-w 40 -l 1000000 --solver fast --sampler exact -g 5 --seed 1 --no-table --input $work/table.dat" ;;
    harmonic) opts="-w 900 -l 999900 --harmonic $work/grid.w -i 3 -a 0 -g 1 --seed 1 --no-table --input $work/grid.dat" ;;
  esac
  # The repeats go round the configurations, so that a load that comes and
  # goes meets them all; the best time of each is kept.
  for c in $configs; do eval "best_${c}=''"; done
  for r in $(seq 1 "$repeats"); do
    for c in $configs; do
      t=$(run "$c")
      if [ "$c" = umbra ]; then
        cp "$work/err" "$work/err.one"
      else
        cmp -s "$work/err" "$work/err.one" || { echo "$case: $c differs from umbra"; exit 1; }
      fi
      eval "b=\$best_${c}"
      if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" -eq 1 ]; then eval "best_${c}=$t"; fi
    done
  done
  one=$best_umbra
  printf '%-8s umbra -j 12: %.2f s\n' "$case" "$one"
  for c in 1x12 2x6 4x3; do
    eval "t=\$best_${c}"
    printf '%-8s umbra-mpi -np %s -j %-2s: %.2f s (%.2f x umbra, %.2f x 1 x 12)\n' "$case" \
      "${c%x*}" "${c#*x}" "$t" "$(echo "$t / $one" | bc -l)" "$(echo "$t / $best_1x12" | bc -l)"
  done
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' "$bin/umbra" $opts -j 12 > /dev/null 2> "$work/err"
    printf '%-8s umbra -j 12: %s MB resident at most\n' "$case" "$(( $(tail -n 1 "$work/err") / 1024 ))"
    for c in 1x12 2x6 4x3; do
      mb=$(mpirun -q --bind-to none --oversubscribe -np "${c%x*}" /usr/bin/time -f '%M' \
             "$bin/umbra-mpi" $opts -j "${c#*x}" 2>&1 > /dev/null | grep -E '^[0-9]+$' |
             while read -r k; do printf '%d ' $((k / 1024)); done)
      printf '%-8s umbra-mpi -np %s -j %-2s: %sMB resident at most, rank by rank\n' "$case" \
        "${c%x*}" "${c#*x}" "$mb"
    done
  fi
done
