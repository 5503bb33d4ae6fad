#!/usr/bin/env bash
# Benchmark of the stored-object codecs (run by hand, never by CI).
#
# Encodes a deterministic SIZE MiB mixed input (text, random bytes, zeros) with bzip2 level 9 and
# AES-256-CFB8 as one stream, and decodes it back, against the command-line pipelines
#   bzip2 -9 | openssl enc -aes-256-cfb8     and     openssl enc -d ... | bzip2 -d
# on the same input, and against the same pipelines run on the two halves of the input at once
# (what two processors give with the tools alone), run in turn RUNS times; prints the median wall
# times and the median of the pairwise ratios pipeline/ours (above 1: ours is faster). Then the
# peak resident memory of our encoder and decoder for a 10 MiB and a 100 MiB input, which should
# be the same: bodies are streamed.
#
# Environment: BUILD (build folder, default build/bench), WORK (scratch folder, default a new
# temporary one, removed at the end), RUNS (default 5), SIZE (MiB, default 100), KIND (mixed, the
# default, or halves: text and random bytes alternating; see make_input.py).
set -euo pipefail
cd "$(dirname "$0")/../.."

BUILD=${BUILD:-build/bench}
RUNS=${RUNS:-5}
SIZE=${SIZE:-100}
KIND=${KIND:-mixed}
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
in="$WORK/in$SIZE-$KIND"
[ -f "$in" ] || python3 bench/codecs/make_input.py "$SIZE" "$in" "$KIND"
half=$(($(stat -c %s "$in") / 2))
head -c "$half" "$in" >"$WORK/half1"
tail -c "+$((half + 1))" "$in" >"$WORK/half2"

# seconds CMD...: the wall time of one run.
seconds() {
  /usr/bin/time -f "%e" -o "$WORK/time" "$@" >/dev/null
  cat "$WORK/time"
}

# compare NAME OURS_ARRAY PIPELINE_ARRAY: runs both in turn RUNS times (so that drift of a
# shared machine hits both alike) and prints the medians and the median of the pairwise ratios.
compare() {
  local name=$1 i
  local -n ours=$2 pipe=$3
  for ((i = 0; i < RUNS; i++)); do
    echo "$(seconds "${ours[@]}") $(seconds "${pipe[@]}")"
  done | awk -v name="$name" '
    { o[NR] = $1; p[NR] = $2; r[NR] = $2 / $1 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "  %s: ours %6.2f s   pipeline %6.2f s   ratio %.2f\n", name, median(o, NR), median(p, NR), median(r, NR) }'
}

ours_enc=("$BENCH" encode "$in" "$WORK/ours.enc" "$WORK/ours.meta")
pipe_enc=(bash -c "bzip2 -9 -c '$in' | openssl enc -aes-256-cfb8 -K $KEY -iv $IV >'$WORK/pipe.enc'")
ours_dec=("$BENCH" decode "$WORK/ours.enc" "$WORK/ours.out" "$WORK/ours.meta")
pipe_dec=(bash -c "openssl enc -d -aes-256-cfb8 -K $KEY -iv $IV -in '$WORK/pipe.enc' | bzip2 -d >'$WORK/pipe.out'")

halves_enc=(bash -c "for h in 1 2; do bzip2 -9 -c '$WORK/half'\$h | openssl enc -aes-256-cfb8 -K $KEY -iv $IV >'$WORK/half'\$h.enc & done; wait")
halves_dec=(bash -c "for h in 1 2; do openssl enc -d -aes-256-cfb8 -K $KEY -iv $IV -in '$WORK/half'\$h.enc | bzip2 -d >'$WORK/half'\$h.out & done; wait")

"${ours_enc[@]}" && "${pipe_enc[@]}" && "${halves_enc[@]}"  # warm-up; the decoders read these
printf '%d MiB %s, medians of %d runs in turn (wall seconds; ratio = pipeline / ours)\n' \
  "$SIZE" "$KIND" "$RUNS"
compare "encode (bzip2 -9 | openssl enc)  " ours_enc pipe_enc
compare "decode (openssl enc -d | bzip2 -d)" ours_dec pipe_dec
compare "encode, two halves at once       " ours_enc halves_enc
compare "decode, two halves at once       " ours_dec halves_dec
cat "$WORK/half1.out" "$WORK/half2.out" | cmp -s "$in" - ||
  { echo "two-halves output differs from the input" >&2; exit 1; }
cmp -s "$in" "$WORK/ours.out" || { echo "decoded output differs from the input" >&2; exit 1; }
cmp -s "$in" "$WORK/pipe.out" || { echo "pipeline output differs from the input" >&2; exit 1; }

echo "peak resident memory of ours (KiB)"
for size in 10 100; do
  /usr/bin/time -f "%M" -o "$WORK/time" "$BENCH" encode "$WORK/in$size" "$WORK/m.enc" "$WORK/m.meta"
  enc=$(cat "$WORK/time")
  /usr/bin/time -f "%M" -o "$WORK/time" "$BENCH" decode "$WORK/m.enc" "$WORK/m.out" "$WORK/m.meta"
  dec=$(cat "$WORK/time")
  printf '  %3d MiB: encode %7d   decode %7d\n' "$size" "$enc" "$dec"
done
