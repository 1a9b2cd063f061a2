#!/bin/sh
# umbra-mpi at 1 to 4 ranks against the one-process umbra, byte for byte:
# standard output, standard error, the exit status, the restart file, the
# --free-energies, --tag-sums and --overlap files, on a table of cases (the
# bundled double-well data and variants made from it: prior counts, an empty
# window, a bad field in the first and in the last rank's share, a file
# that cannot be written), with both solvers and both samplers.
#   [CASES=REGEX] identity.sh UMBRA UMBRA-MPI EXAMPLE-DATA [RANKS...]
set -u
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
umbra=$(absolute "$1") umbrampi=$(absolute "$2") data=$(absolute "$3")
shift 3
ranks=${*:-1 2 3 4}
# OpenMPI refuses to run as root unless told; more ranks than cores.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
mpirun="mpirun -q --oversubscribe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
in=$work/inputs
mkdir "$in"

# The inputs: the data as they are; with a prior count before every point;
# a tenth window that holds no point; a bad energy in line 7 (rank 0's
# share at every rank count) and in line 4496 (the last rank's).
cp "$data" "$in/plain"
awk '{ printf "%d %s\n", 1 + NR % 3, $0 }' "$data" > "$in/counts"
awk '{ printf "%s %.6f\n", $0, 90 + NR % 7 }' "$data" > "$in/empty"
awk 'NR == 7 { $5 = "1.2.3" } { print }' "$data" > "$in/badfirst"
awk 'NR == 4496 { $4 = "x" } { print }' "$data" > "$in/badlast"
# A start file (the restart file of a short run) and a likelihood weight
# after every point.
"$umbra" -w 9 -l 4500 -i 3 -g 0 -r "$in/start.txt" < "$data" > /dev/null 2>&1
awk '{ printf "%s %.3f\n", $0, 0.5 + (NR % 5) / 4 }' "$data" > "$in/weighted"
# Every energy 100 kcal/mol higher: the same weights, but products of a
# row's factors below the range of doubles (the marginal likelihood then
# works with their logarithms).
awk '{ for (i = 3; i <= NF; ++i) $i = $i + 100; print }' "$data" > "$in/shifted"
# 40 windows of 1000 points (the example generator beside umbra): enough
# factors on every rank for its team's chunked column pass.
"$(dirname "$umbra")/umbra-example-gen" -w 40 -n 1000 > "$in/wide"
awk '{ printf "%d %s\n", 1 + NR % 3, $0 }' "$in/wide" > "$in/widecounts"
# The harmonic form: a 4 x 4 grid of windows, 300 points each (few
# factors: the serial column pass), and a 10 x 10 grid, 400 each (the
# chunked one); a coordinate that is not a number in the last rank's share.
"$(dirname "$umbra")/umbra-example-gen" --grid 4 -n 300 --windows-out "$in/grid4.w" > "$in/grid4"
"$(dirname "$umbra")/umbra-example-gen" --grid 10 -n 400 --windows-out "$in/grid10.w" > "$in/grid10"
awk 'NR == 4790 { $4 = "1e" } { print }' "$in/grid4" > "$in/grid4bad"
# Fewer points than ranks: a rank with an empty share.
printf 'periods none\n0 0.1\n1 0.1\n' > "$in/tiny.w"
printf '0 0 0.5\n1 0 0.7\n0 1 0.2\n' > "$in/tiny"

# For the shares of an --input file that every rank reads itself: points
# whose fields run over two lines, words after a point's last field, blank
# lines; no line feed at the end; a bad field in the middle share; a window
# whose every factor is 0; prior counts that are all 0; windows 3-5 left
# out (two groups of windows that share no point); the harmonic form with
# blank lines and no line feed at the end.
awk '{ if (NR % 11 == 0) print ""; if (NR % 5 == 0) { printf "%s %s\n", $1, $2; $1 = ""; $2 = "" }
       if (NR % 7 == 0) $0 = $0 " 8 words after"; print }' "$data" > "$in/split"
head -c -1 "$data" > "$in/nofeed"
awk 'NR == 2250 { $3 = "-" } { print }' "$data" > "$in/badmiddle"
awk '{ $11 = 1e6; print }' "$data" > "$in/deadwindow"
awk '{ printf "0 %s\n", $0 }' "$data" > "$in/zerocounts"
awk '$1 < 3 || $1 > 5' "$data" > "$in/gap"
awk '{ if (NR % 9 == 0) print "  "; print }' "$in/grid4" | head -c -1 > "$in/grid4split"

# name | input | options (the input on standard input unless --input FILE)
cases='
default|plain|-w 9 -l 4500 -g 3 --seed 5
threads|plain|-w 9 -l 4500 -g 4 --seed 11 -j 2
input|plain|-w 9 -l 4500 -g 2 --seed 3 --input @
count|counts|-w 9 -l 4500 -c -g 2 --seed 7 -P 0.5 -p 2
files|plain|-w 9 -l 4500 -g 3 --seed 9 -r @restart --free-energies @free
estimateonly|plain|-w 9 -l 4500 -g 0 -r @restart --free-energies @free
samplesonly|plain|-w 9 -l 4500 -i 0 -g 2 --seed 2 -r @restart
limit|plain|-w 9 -l 4500 -i 3 -a 0 -g 1 --seed 4
notable|plain|-w 9 -l 4500 -g 3 --seed 6 --no-table --free-energies @free
offset|plain|-w 9 -l 4500 -g 2 --seed 8 --sample-offset 5 --checkpoint 1 -r @restart
wide|wide|-w 40 -l 40000 -g 3 --seed 12 -j 3 --no-table --free-energies @free -r @restart
widetable|wide|-w 40 -l 40000 -g 1 --seed 13 -j 4
harmonic|grid4|-w 16 -l 4800 --harmonic @in/grid4.w -g 3 --seed 21 -r @restart --free-energies @free
harmonicinput|grid4|-w 16 -l 4800 --harmonic @in/grid4.w -g 2 --seed 22 -j 2 --input @
harmonicwide|grid10|-w 100 -l 40000 --harmonic @in/grid10.w -g 2 --seed 23 -j 3 --no-table --free-energies @free
harmonicfew|tiny|-w 2 -l 3 --harmonic @in/tiny.w -g 2 --seed 25 -j 2
harmonicbad|grid4bad|-w 16 -l 4800 --harmonic @in/grid4.w -g 1 --seed 24
marginal|plain|-w 9 -l 4500 -m -g 3 --seed 31 -j 2
marginalcount|counts|-w 9 -l 4500 -c -m -g 2 --seed 32 -P 2
marginallog|shifted|-w 9 -l 4500 -m -g 2 --seed 33
marginalharmonic|grid4|-w 16 -l 4800 --harmonic @in/grid4.w -m -g 2 --seed 34
tagsums|plain|-w 9 -l 4500 -g 3 --seed 41 --tag-sums @tags
tagsumsnotable|counts|-w 9 -l 4500 -c -m -g 2 --seed 42 --no-table --tag-sums @tags --free-energies @free
tagsumswide|wide|-w 40 -l 40000 -g 2 --seed 43 -j 3 --tag-sums @tags
tagsumsharmonic|grid4|-w 16 -l 4800 --harmonic @in/grid4.w -g 2 --seed 44 --tag-sums @tags
start|plain|-w 9 -l 4500 -i 5 -g 2 --seed 51 -s @in/start.txt -r @restart
startonly|plain|-w 9 -l 4500 -i 0 -g 3 --seed 52 -s @in/start.txt
weights|weighted|-w 9 -l 4500 --likelihood-weights -g 0 -r @restart --free-energies @free
weightsgibbs|weighted|-w 9 -l 4500 --likelihood-weights -g 1
empty|empty|-w 10 -l 4500 -g 2 --seed 1 --free-energies @free
fewer|plain|-w 9 -l 3 -g 2 --seed 1
none|plain|-w 9 -l 0 -g 1 --seed 1
badfirst|badfirst|-w 9 -l 4500 -g 1 --seed 1
badlast|badlast|-w 9 -l 4500 -g 1 --seed 1
badlastfile|badlast|-w 9 -l 4500 -g 1 --seed 1 --input @
short|plain|-w 9 -l 4600 -g 1 --seed 1
fast|plain|-w 9 -l 4500 --solver fast -g 3 --seed 61 -r @restart --free-energies @free
exact|plain|-w 9 -l 4500 --sampler exact -g 3 --seed 63 -j 2 --checkpoint 1 -r @restart --free-energies @free
fastexact|counts|-w 9 -l 4500 -c --solver fast --sampler exact -m -g 3 --seed 64 -P 0.5 --tag-sums @tags
exactweights|weighted|-w 9 -l 4500 --likelihood-weights --sampler exact -g 2 --seed 66 -r @restart
fastlimit|plain|-w 9 -l 4500 --solver fast -i 2 -a 0 --sampler exact -g 2 --seed 67 --sample-offset 4 -s @in/start.txt -r @restart
overlap|plain|-w 9 -l 4500 -g 2 --seed 68 --overlap @overlap
overlapempty|empty|-w 10 -l 4500 --solver fast -g 1 --seed 69 --overlap @overlap --free-energies @free
overlapexact|plain|-w 9 -l 4500 --sampler exact -g 2 --seed 70 -j 2 --overlap @overlap --tag-sums @tags
fastharmonic|grid4|-w 16 -l 4800 --harmonic @in/grid4.w --solver fast -g 2 --seed 72 --overlap @overlap -r @restart
exactharmonic|grid4|-w 16 -l 4800 --harmonic @in/grid4.w --sampler exact -g 2 --seed 73 -j 2 --input @
fastexactfew|tiny|-w 2 -l 3 --harmonic @in/tiny.w --solver fast --sampler exact -g 2 --seed 75 --overlap @overlap
overlapfull|plain|-w 9 -l 4500 -g 1 --seed 76 --overlap /dev/full
fastbadlast|badlast|-w 9 -l 4500 --solver fast --sampler exact -g 1 --seed 1 --overlap @overlap
inputcount|counts|-w 9 -l 4500 -c -g 2 --seed 7 -P 0.5 -p 2 --input @
inputfiles|plain|-w 9 -l 4500 -g 3 --seed 9 -r @restart --free-energies @free --checkpoint 1 --input @
inputwide|wide|-w 40 -l 40000 -g 3 --seed 12 -j 3 --free-energies @free -r @restart --input @
widecounts|widecounts|-w 40 -l 40000 -c -g 4 --seed 5 -j 3 -r @restart --no-table --tag-sums @tags
inputwidecounts|widecounts|-w 40 -l 40000 -c -m -g 4 --seed 5 -j 3 -r @restart --checkpoint 2 --input @
inputsplit|split|-w 9 -l 4500 -g 2 --seed 14 -j 2 --input @
inputnofeed|nofeed|-w 9 -l 4500 -g 1 --seed 15 --input @
inputfewer|plain|-w 9 -l 3 -g 2 --seed 1 --input @
inputmore|split|-w 9 -l 4000 -g 1 --seed 16 --input @
inputshort|plain|-w 9 -l 4600 -g 1 --seed 1 --input @
inputshortsplit|split|-w 9 -l 4501 -g 1 --input @
inputbadfirst|badfirst|-w 9 -l 4500 -g 1 --seed 1 --input @
inputbadmiddle|badmiddle|-w 9 -l 4500 -g 1 --seed 1 -j 2 --input @
inputdeadwindow|deadwindow|-w 9 -l 4500 -g 1 --input @
inputzerocounts|zerocounts|-w 9 -l 4500 -c -g 1 --input @
inputgap|gap|-w 9 -l 3000 -g 2 --seed 17 --input @
inputmarginal|counts|-w 9 -l 4500 -c -m -g 2 --seed 32 -P 2 --input @
inputmarginallog|shifted|-w 9 -l 4500 -m -g 2 --seed 33 --input @
inputtagsums|counts|-w 9 -l 4500 -c -g 2 --seed 42 --no-table --tag-sums @tags --input @
inputempty|empty|-w 10 -l 4500 -g 2 --seed 1 --free-energies @free --input @
harmonicinputwide|grid10|-w 100 -l 40000 --harmonic @in/grid10.w -g 2 --seed 23 -j 3 --free-energies @free --tag-sums @tags -r @restart --input @
harmonicinputsplit|grid4split|-w 16 -l 4800 --harmonic @in/grid4.w -m -g 2 --seed 26 --input @
harmonicinputbad|grid4bad|-w 16 -l 4800 --harmonic @in/grid4.w -g 1 --input @
harmonicinputfew|tiny|-w 2 -l 3 --harmonic @in/tiny.w -g 2 --seed 25 -j 2 --input @
harmonicinputshort|grid4|-w 16 -l 4900 --harmonic @in/grid4.w -g 1 --input @
split|split|-w 9 -l 4500 -g 2 --seed 14 -j 2 -m
nofeed|nofeed|-w 9 -l 4500 -g 1 --seed 15
more|split|-w 9 -l 4000 -g 1 --seed 16
shortsplit|split|-w 9 -l 4501 -g 1
badmiddle|badmiddle|-w 9 -l 4500 -g 1 --seed 1 -j 2
gap|gap|-w 9 -l 3000 -g 2 --seed 17 --tag-sums @tags
harmonicsplit|grid4split|-w 16 -l 4800 --harmonic @in/grid4.w -m -g 2 --seed 26
harmonicshort|grid4|-w 16 -l 4900 --harmonic @in/grid4.w -g 1
'

failures=0
# Runs one case into directory $1 with the program "$2 ..." (words).
runcase() {
  out=$1
  shift
  mkdir -p "$out"
  opts=$(printf '%s' "$options" | sed -e "s|--input @|--input $in/$input|" \
    -e "s|@restart|$out/restart|g" -e "s|@free|$out/free|g" -e "s|@tags|$out/tags|g" -e "s|@overlap|$out/overlap|g" -e "s|@in/|$in/|g")
  # OpenMPI 4's mpirun now and then dies of a segmentation fault in its own
  # forwarding of standard input (orte_iof_hnp_read_local_handler) before
  # the job has run: that run is made again, at most twice.
  for attempt in 1 2 3; do
    case "$options" in
      *"--input @"*) (cd "$out" || exit 1; "$@" $opts < /dev/null > stdout 2> stderr; echo $? > status) ;;
      *) (cd "$out" || exit 1; "$@" $opts < "$in/$input" > stdout 2> stderr; echo $? > status) ;;
    esac
    [ "$(cat "$out/status")" = 139 ] && grep -q orte_iof_hnp_read_local_handler "$out/stderr" ||
      break
    rm -f "$out"/*
  done
}
printf '%s\n' "$cases" | while IFS='|' read -r name input options; do
  [ -n "$name" ] || continue
  # (CASES=REGEX: the cases whose names match alone.)
  if [ -n "${CASES:-}" ] && ! printf '%s' "$name" | grep -Eq "$CASES"; then continue; fi
  [ -e "$in/$input" ] || { echo "FAIL $name: no input $input"; echo x >> "$work/failed"; continue; }
  runcase "$work/$name/one" "$umbra"
  for r in $ranks; do
    runcase "$work/$name/np$r" $mpirun -np "$r" "$umbrampi"
    for f in stdout stderr status restart free tags overlap; do
      [ -e "$work/$name/one/$f" ] || [ -e "$work/$name/np$r/$f" ] || continue
      if ! cmp -s "$work/$name/one/$f" "$work/$name/np$r/$f"; then
        echo "FAIL $name -np $r: $f differs ($options)"
        diff "$work/$name/one/$f" "$work/$name/np$r/$f" | head -5
        echo x >> "$work/failed"
      fi
    done
  done
done
# An --input that is a named pipe (one reader only: rank 0 reads it, as
# standard input), for the shares and for the stages that run whole.
if [ -z "${CASES:-}" ]; then
  mkfifo "$work/pipe"
  for options in "-w 9 -l 4500 -g 2 --seed 3" "-w 9 -l 4500 -g 2 --seed 3 --solver fast"; do
    cat "$data" > "$work/pipe" &
    # shellcheck disable=SC2086 # the options, one word each
    "$umbra" $options --input "$work/pipe" > "$work/pipe.out1" 2> "$work/pipe.err1"
    wait
    cat "$data" > "$work/pipe" &
    # shellcheck disable=SC2086
    $mpirun -np 3 "$umbrampi" $options --input "$work/pipe" < /dev/null \
      > "$work/pipe.out3" 2> "$work/pipe.err3"
    wait
    if ! cmp -s "$work/pipe.out1" "$work/pipe.out3" || ! cmp -s "$work/pipe.err1" "$work/pipe.err3"; then
      echo "FAIL a named pipe as --input: differs ($options)"
      echo x >> "$work/failed"
    fi
  done
fi
if [ -e "$work/failed" ]; then
  echo "identity: $(wc -l < "$work/failed") differences"
  exit 1
fi
echo "identity: every case the same bytes at -np $ranks"
