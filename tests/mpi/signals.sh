#!/bin/sh
# A stop signal during the Gibbs stage of umbra-mpi on 3 ranks (the Gibbs
# chain, and the exact sampler after the fast solver), delivered
# to every rank as a batch scheduler delivers it to the tasks of a job: the
# ranks stop together after the same sample K, with the one-process
# messages and exit status (143), and the result rows and the restart file
# are those of the one-process run of K samples, byte for byte.
#   signals.sh UMBRA UMBRA-MPI EXAMPLE-DATA
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
umbra=$(absolute "$1") umbrampi=$(absolute "$2") data=$(absolute "$3")
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "signals: $*"; exit 1; }
# Waits until the job $job has reached its 20th Gibbs sample.
intogibbs() {
  tries=0
  until grep -q '^# Gibbs 20$' "$work/stderr" 2> /dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 600 ] || { kill -KILL $job; fail "no Gibbs sample 20 within a minute"; }
    sleep 0.1
  done
}

# SIGTERM with the draws made ahead on a thread of every rank's team
# (-j 2), SIGINT with the draws on the ranks' main threads (-j 1), both with
# the data on standard input, which rank 0 hands out by shares; SIGTERM
# with the shares read from an --input file; and SIGTERM during the exact
# sampler after the fast solver (stages that every rank runs whole,
# stopping where the ranks agree).
for run in "TERM 2 gibbs stdin" "INT 1 gibbs stdin" "TERM 3 gibbs file" "TERM 2 exact stdin"; do
  set -- $run
  signal=$1 threads=$2 sampler=$3
  case $4 in stdin) from="" input=$data ;; file) from="--input $data" input=/dev/null ;; esac
  case $sampler in gibbs) stage="" ;; exact) stage="--solver fast --sampler exact" ;; esac
  rm -f "$work"/*
  # shellcheck disable=SC2086 # the stage's options, one word each
  mpirun -q --oversubscribe -np 3 "$umbrampi" -w 9 -l 4500 -g 1000000 --seed 17 -j $threads \
    $stage $from -r "$work/restart" < "$input" > "$work/stdout" 2> "$work/stderr" &
  job=$!
  # Into the Gibbs stage, then the signal to every rank.
  intogibbs
  ranks=$(ps -o pid= --ppid $job)
  [ -n "$ranks" ] || fail "no ranks under mpirun $job"
  # shellcheck disable=SC2086 # one word per rank
  kill -$signal $ranks
  wait $job
  status=$?
  case $signal in TERM) want=143 ;; INT) want=130 ;; esac
  [ $status -eq $want ] || fail "SIG$signal: exit status $status, not $want"
  last=$(tail -n 1 "$work/stderr")
  samples=$(printf '%s\n' "$last" |
    sed -n "s/^Error: interrupted by SIG$signal after \([0-9]*\) of 1000000 Gibbs samples\$/\1/p")
  [ -n "$samples" ] || fail "SIG$signal: last line \"$last\""
  # The one-process run of those samples.
  # shellcheck disable=SC2086
  (cd "$work" && "$umbra" -w 9 -l 4500 -g "$samples" --seed 17 -j 1 $stage -r "$work/restart1" \
    < "$data" > "$work/stdout1" 2> "$work/stderr1") || fail "one-process run failed"
  # (The exact sampler's summary line comes after its last sample.)
  if [ "$sampler" = exact ]; then
    sed -e '$d' "$work/stderr1" > "$work/stderr1.cut" && mv "$work/stderr1.cut" "$work/stderr1"
  fi
  cmp -s "$work/stdout" "$work/stdout1" || fail "SIG$signal: result rows differ after $samples samples"
  cmp -s "$work/restart" "$work/restart1" || fail "SIG$signal: restart file differs after $samples samples"
  sed -e '$d' -e "s/^# Number of iterations for Gibbs sampling: 1000000\$/# Number of iterations for Gibbs sampling: $samples/" \
    "$work/stderr" > "$work/stderr.cut"
  cmp -s "$work/stderr.cut" "$work/stderr1" || fail "SIG$signal: standard error differs after $samples samples"
  echo "signals: SIG$signal stopped every rank after $sampler sample $samples ($4), the one-process bytes"
done

# SIGTERM to mpirun itself: OpenMPI 4's mpirun stops forwarding the ranks'
# output at once, passes the signal on a second later and ends the job with
# SIGKILL a second after that, so the last lines and the exit status are
# its own; the restart file must still be whole: the one-process run's
# after the sample the ranks stopped at (at or after the last sample whose
# line reached standard error).
rm -f "$work"/*
mpirun -q --oversubscribe -np 3 "$umbrampi" -w 9 -l 4500 -g 1000000 --seed 17 -j 2 \
  --input "$data" -r "$work/restart" < /dev/null > "$work/stdout" 2> "$work/stderr" &
job=$!
intogibbs
kill -TERM $job
wait $job
[ -e "$work/restart" ] || fail "SIGTERM to mpirun: no restart file"
last=$(grep '^# Gibbs ' "$work/stderr" | tail -n 1 | sed 's/^# Gibbs //')
k=$last
while [ $k -le $((last + 200)) ]; do
  "$umbra" -w 9 -l 4500 -g "$k" --seed 17 -j 1 --no-table -r "$work/restart1" < "$data" \
    > /dev/null 2>&1 || fail "one-process run failed"
  cmp -s "$work/restart" "$work/restart1" && break
  k=$((k + 1))
done
[ $k -le $((last + 200)) ] || fail "SIGTERM to mpirun: the restart file is no run's of $last to $((last + 200)) samples"
echo "signals: SIGTERM to mpirun: the restart file of $k samples, whole"
