#!/usr/bin/env bash
# Benchmark of the stored-object codecs (run by hand, never by CI).
#
# Encodes a deterministic 100 MiB mixed input (text, random bytes, zeros) with bzip2 level 9 and
# AES-256-CFB8 as one stream, and decodes it back, against the command-line pipelines
#   bzip2 -9 | openssl enc -aes-256-cfb8     and     openssl enc -d ... | bzip2 -d
# on the same input; prints the median wall time of RUNS runs of each and the ratio
# pipeline/ours (above 1: ours is faster). Then the peak resident memory of our encoder and
# decoder for a 10 MiB and a 100 MiB input, which should be the same: bodies are streamed.
#
# Environment: BUILD (build folder, default build/bench), WORK (scratch folder, default a new
# temporary one, removed at the end), RUNS (default 5).
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${BUILD:-build/bench}
RUNS=${RUNS:-5}
if [ -z "${WORK:-}" ]; then
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=OFF \
  -DBRENVIK_BENCH=ON >/dev/null
cmake --build "$BUILD" --target codec_bench >/dev/null
BENCH="$BUILD/codec_bench"

KEY=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
IV=0f0e0d0c0b0a09080706050403020100

for size in 10 100; do
  [ -f "$WORK/in$size" ] || python3 bench/codecs/make_input.py "$size" "$WORK/in$size"
done

# median_of CMD...: runs the command RUNS times under /usr/bin/time; prints "seconds kib" medians.
median_of() {
  local i
  for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -f "%e %M" -o "$WORK/time" "$@" >/dev/null
    cat "$WORK/time"
  done | sort -n | awk '{ t[NR] = $1; m[NR] = $2 } END { k = int((NR + 1) / 2); print t[k], m[k] }'
}

in="$WORK/in100"
ours_enc=("$BENCH" encode "$in" "$WORK/ours.enc" "$WORK/ours.meta")
pipe_enc=(bash -c "bzip2 -9 -c '$in' | openssl enc -aes-256-cfb8 -K $KEY -iv $IV >'$WORK/pipe.enc'")
ours_dec=("$BENCH" decode "$WORK/ours.enc" "$WORK/ours.out" "$WORK/ours.meta")
pipe_dec=(bash -c "openssl enc -d -aes-256-cfb8 -K $KEY -iv $IV -in '$WORK/pipe.enc' | bzip2 -d >'$WORK/pipe.out'")

"${ours_enc[@]}" && "${pipe_enc[@]}"  # warm-up; the decoders read these
read -r oe _ < <(median_of "${ours_enc[@]}")
read -r pe _ < <(median_of "${pipe_enc[@]}")
read -r od _ < <(median_of "${ours_dec[@]}")
read -r pd _ < <(median_of "${pipe_dec[@]}")
cmp -s "$in" "$WORK/ours.out" || { echo "decoded output differs from the input" >&2; exit 1; }
cmp -s "$in" "$WORK/pipe.out" || { echo "pipeline output differs from the input" >&2; exit 1; }

printf '100 MiB, median of %d runs (wall seconds; ratio = pipeline / ours)\n' "$RUNS"
awk -v o="$oe" -v p="$pe" 'BEGIN { printf "  encode: ours %6.2f   bzip2|openssl %6.2f   ratio %.2f\n", o, p, p / o }'
awk -v o="$od" -v p="$pd" 'BEGIN { printf "  decode: ours %6.2f   openssl|bzip2 %6.2f   ratio %.2f\n", o, p, p / o }'

echo "peak resident memory of ours (KiB)"
for size in 10 100; do
  /usr/bin/time -f "%M" -o "$WORK/time" "$BENCH" encode "$WORK/in$size" "$WORK/m.enc" "$WORK/m.meta"
  enc=$(cat "$WORK/time")
  /usr/bin/time -f "%M" -o "$WORK/time" "$BENCH" decode "$WORK/m.enc" "$WORK/m.out" "$WORK/m.meta"
  dec=$(cat "$WORK/time")
  printf '  %3d MiB: encode %7d   decode %7d\n' "$size" "$enc" "$dec"
done
