#!/usr/bin/env bash
# Benchmark of a backup run against the local S3 server (run by hand, never by CI).
#
# A generated tree (FILES files, SIZE_MB MiB in all; make_tree.py) is backed up three times, each
# tool into a bucket of its own on one local S3 server, all in this one session, and restored:
#   initial    the first run into an empty bucket
#   unchanged  the next run, nothing changed
#   1% changed after every 100th file got new first 64 bytes (same size, new time)
#   restore    the whole backup into an empty folder, then compared with the tree (diff -r)
# Each phase's wall time and the tool's peak resident size (GNU time's %M) are recorded.
# The tools, with settings as close to each other as they allow:
#   brenvik-plain    Brenvik job mode, no compression, no encryption
#   brenvik-packed   Brenvik job mode, bzip2 compression and AES-256 encryption (its defaults)
#   rclone           rclone sync, plain (size and time compared, the time read from each object),
#                    4 transfers; restored with rclone copy
#   rclone-crypt     the same through a crypt remote (encryption, no compression)
#   restic           restic backup (always encrypted; repository v2 compresses with zstd)
# rclone and restic are Debian packages, installed by hand for this benchmark only
# (apt-get install rclone restic); a tool that is missing is left out with a note.
#
# Brenvik's job mode without a window ends as soon as its run does: its times need no correction.
#
# Environment: FILES (default 20000), SIZE_MB (default 1024), WORK (scratch folder, default a new
# temporary one, removed at the end), TOOLS (default all of the above).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$PWD"

FILES=${FILES:-20000}
SIZE_MB=${SIZE_MB:-1024}
TOOLS=${TOOLS:-"brenvik-plain brenvik-packed rclone rclone-crypt restic"}
if [ -z "${WORK:-}" ]; then
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/brenvik-bench-XXXXXX")"
  REMOVE_WORK=1
fi
PORT="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
ENDPOINT="http://127.0.0.1:$PORT"
S3SERVER="$ROOT/tools/s3server/s3server"
cleanup() {
  "$S3SERVER" stop "$PORT" || true
  if [ -n "${REMOVE_WORK:-}" ]; then rm -rf "$WORK"; fi
}
trap cleanup EXIT

scripts/setup >/dev/null
BRENVIK="$ROOT/build/release/brenvik"
TREE="$WORK/tree"
RESULTS="$WORK/results.tsv"
: >"$RESULTS"

export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER
# All traffic here is plain HTTP on loopback; with a CA bundle named, the S3 client inside rclone
# refuses to start.
unset AWS_CA_BUNDLE
export RESTIC_PASSWORD="bench passphrase" RESTIC_CACHE_DIR="$WORK/restic-cache"
export RCLONE_CONFIG="$WORK/rclone.conf"
: >"$RCLONE_CONFIG"
export RCLONE_CONFIG_S3_TYPE=s3 RCLONE_CONFIG_S3_PROVIDER=Other RCLONE_CONFIG_S3_ENDPOINT="$ENDPOINT"
export RCLONE_CONFIG_S3_ACCESS_KEY_ID=S3RVER RCLONE_CONFIG_S3_SECRET_ACCESS_KEY=S3RVER
export RCLONE_CONFIG_S3_FORCE_PATH_STYLE=true
export RCLONE_CONFIG_SECRET_TYPE=crypt RCLONE_CONFIG_SECRET_REMOTE=s3:rclone-crypt/tree

available() {
  case "$1" in
    brenvik-*) return 0 ;;
    rclone*) command -v rclone >/dev/null ;;
    restic) command -v restic >/dev/null ;;
  esac
}

# The tool's own set-up: its bucket and settings.
prepare() {
  curl -sf -X PUT "$ENDPOINT/$1" -o /dev/null
  case "$1" in
    brenvik-*)
      export XDG_CONFIG_HOME="$WORK/config-$1"
      "$BRENVIK" config set endpoint "$ENDPOINT" >/dev/null
      "$BRENVIK" config set path-style true >/dev/null
      "$BRENVIK" config set signature v4 >/dev/null
      "$BRENVIK" config set id S3RVER >/dev/null
      echo S3RVER | "$BRENVIK" config set secret >/dev/null
      "$BRENVIK" config set bucket "$1" >/dev/null
      echo "bench passphrase" | "$BRENVIK" config set encryption-key >/dev/null
      local packed=false
      [ "$1" = brenvik-packed ] && packed=true
      "$BRENVIK" config set compress $packed >/dev/null
      "$BRENVIK" config set encrypt $packed >/dev/null
      "$BRENVIK" job add bench "$TREE/" --target /bench/tree --propagate-deletes >/dev/null
      ;;
    rclone-crypt)
      export RCLONE_CONFIG_SECRET_PASSWORD="$(rclone obscure "bench passphrase")"
      ;;
    restic)
      restic -q -r "s3:$ENDPOINT/restic" init >/dev/null
      ;;
  esac
}

# The command line of one phase of a tool, into the array CMD. A restore empties its folder first.
command_of() {
  local tool=$1 phase=$2
  if [ "$phase" = restore ]; then
    local dest="$WORK/restore-$tool"
    rm -rf "$dest" && mkdir -p "$dest"
    case "$tool" in
      brenvik-*) CMD=(env XDG_CONFIG_HOME="$WORK/config-$tool" "$BRENVIK" restore /bench/tree/ "$dest") ;;
      rclone) CMD=(rclone copy --transfers 4 s3:rclone/tree "$dest") ;;
      rclone-crypt) CMD=(rclone copy --transfers 4 secret: "$dest") ;;
      restic) CMD=(restic -q -r "s3:$ENDPOINT/restic" restore latest --target "$dest") ;;
    esac
    return
  fi
  case "$tool" in
    brenvik-*) CMD=(env XDG_CONFIG_HOME="$WORK/config-$tool" "$BRENVIK" -j bench) ;;
    rclone) CMD=(rclone sync --transfers 4 "$TREE" s3:rclone/tree) ;;
    rclone-crypt) CMD=(rclone sync --transfers 4 "$TREE" secret:) ;;
    restic) CMD=(restic -q -r "s3:$ENDPOINT/restic" backup "$TREE") ;;
  esac
}

# Where a tool's restore put the tree.
restored_tree() {
  case "$1" in
    brenvik-*) echo "$WORK/restore-$1/tree" ;;
    rclone*) echo "$WORK/restore-$1" ;;
    restic) echo "$WORK/restore-$1$TREE" ;;
  esac
}

# Runs one phase of a tool and appends "tool<TAB>phase<TAB>seconds<TAB>peak KiB" to the results.
timed() {
  local tool=$1 phase=$2 seconds peak
  command_of "$tool" "$phase"
  /usr/bin/time -f "%e %M" -o "$WORK/time" "${CMD[@]}" >/dev/null 2>"$WORK/stderr" || {
    echo "bench: $tool failed in the $phase phase:" >&2
    tail -5 "$WORK/stderr" >&2
    exit 1
  }
  read -r seconds peak <"$WORK/time"
  printf '%s\t%s\t%s\t%s\n' "$tool" "$phase" "$seconds" "$peak" | tee -a "$RESULTS"
}

"$S3SERVER" start "$PORT" "$WORK/s3data" >/dev/null
echo "bench: generating $FILES files, $SIZE_MB MiB in $TREE"
python3 bench/backup/make_tree.py create "$TREE" "$FILES" "$SIZE_MB"

run_tools=()
for tool in $TOOLS; do
  if available "$tool"; then
    run_tools+=("$tool")
  else
    echo "bench: $tool is not installed; left out"
  fi
done

for tool in "${run_tools[@]}"; do
  prepare "$tool"
  timed "$tool" initial
  timed "$tool" unchanged
done
echo "bench: changed $(python3 bench/backup/make_tree.py change "$TREE") files"
for tool in "${run_tools[@]}"; do
  timed "$tool" "1% changed"
done
for tool in "${run_tools[@]}"; do
  timed "$tool" restore
  diff -rq "$TREE" "$(restored_tree "$tool")" >/dev/null || {
    echo "bench: $tool restored a tree that differs from the source" >&2
    exit 1
  }
done

echo
python3 - "$RESULTS" <<'EOF'
import collections, sys
times = collections.OrderedDict()
peaks = collections.OrderedDict()
for line in open(sys.argv[1]):
    tool, phase, seconds, peak = line.rstrip("\n").split("\t")
    times.setdefault(tool, {})[phase] = float(seconds)
    peaks.setdefault(tool, {})[phase] = int(peak) / 1024
phases = ["initial", "unchanged", "1% changed", "restore"]
ours = times.get("brenvik-plain", {})
packed = times.get("brenvik-packed", {})
print("%-16s" % "seconds" + "".join("%14s" % p for p in phases))
for tool, row in times.items():
    print("%-16s" % tool + "".join("%14.2f" % row.get(p, float("nan")) for p in phases))
print()
print("ratio other / brenvik (above 1: brenvik is faster); plain tools against brenvik-plain,")
print("encrypting ones against brenvik-packed")
for tool, row in times.items():
    if tool.startswith("brenvik"):
        continue
    base = packed if tool in ("rclone-crypt", "restic") else ours
    cells = []
    for p in phases:
        cells.append("%14.2f" % (row[p] / base[p]) if base.get(p) else "%14s" % "-")
    print("%-16s" % tool + "".join(cells))
print()
print("%-16s" % "peak MiB" + "".join("%14s" % p for p in phases))
for tool, row in peaks.items():
    print("%-16s" % tool + "".join("%14.1f" % row.get(p, float("nan")) for p in phases))
EOF
