#!/bin/sh
# Builds the benchmark build and runs every benchmark with its peer in one go,
# then prints one table (benchmark, ours, peer, ratio, load average) to paste
# into bench/README.md. Ratios divide medians; where setupc was also timed with
# one job, the ratio cell adds that median and how many times the default is
# faster.
#
#   bench/run-all.sh [BUILD_DIR [RUNS [NAME...]]]
#
# BUILD_DIR (default build-bench in the source tree) gets a Release build with
# -DBUILD_BENCHMARKS=ON; RUNS (default 10) is the number of timed runs of each
# whole-program benchmark; NAMEs pick some of audio, archivers, generate,
# install and large (default: all). BENCH_RESULTS=DIR keeps the raw results
# there (otherwise they go to a temporary directory).
#
# generate/ and install/ are run as `BENCH_JSON=PREFIX run.sh BUILD_DIR RUNS`
# and write hyperfine's PREFIX-CASE.json (ours first, the peer second) and
# PREFIX-CASE.load; large/ prints its own table of wall time, CPU time and
# peak memory per case, which becomes rows without a peer.
# Needs cmake, ninja, hyperfine, zip, unzip, GNU time, libbenchmark-dev,
# libfftw3-dev; the large cases need about 3 GiB in the temporary directory.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
build=${1:-$src/build-bench}
runs=${2:-10}
[ $# -gt 2 ] && shift 2 || set --
names=${*:-audio archivers generate install large}
export QT_QPA_PLATFORM=offscreen

launcher=
if command -v ccache > /dev/null; then
  launcher="-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache"
fi
# shellcheck disable=SC2086
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_BENCHMARKS=ON \
  -DBUILD_TESTING=OFF $launcher > /dev/null
cmake --build "$build" -j2 --target audio_bench archivers_bench setupc
build=$(cd "$build" && pwd)

if [ -n "${BENCH_RESULTS:-}" ]; then
  mkdir -p "$BENCH_RESULTS"
  out=$(cd "$BENCH_RESULTS" && pwd)
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT INT TERM
fi
load() { cut -d" " -f1 /proc/loadavg; }

for name in $names; do
  echo "== $name"
  case $name in
    audio)
      "$build/bench/audio/audio_bench" \
        --benchmark_filter='BM_AnalysisOverFFTW/(256|1024|4096|65536)/|BM_DemoBlock|BM_ConvertBlock' \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/audio.gbench" --benchmark_out_format=json
      load > "$out/audio.load" ;;
    archivers)
      "$build/bench/archivers/archivers_bench" \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
        --benchmark_out="$out/archivers.gbench" --benchmark_out_format=json
      load > "$out/archivers.load" ;;
    generate|install)
      BENCH_JSON="$out/$name" sh "$here/$name/run.sh" "$build" "$runs" ;;
    large)
      sh "$here/large/run.sh" "$build" | tee "$out/large.table"
      load > "$out/large.load" ;;
    *) echo "unknown benchmark $name" >&2; exit 2 ;;
  esac
done

echo
/usr/bin/python3 - "$out" << 'EOF'
import glob, json, os, re, sys

out = sys.argv[1]

def load(name):
    try:
        with open(os.path.join(out, name)) as f:
            return f.read().strip()
    except OSError:
        return "?"

def fmt(seconds):
    if seconds >= 1:
        return "%.2f s" % seconds
    if seconds >= 1e-3:
        return "%.3g ms" % (seconds * 1e3)
    return "%.3g µs" % (seconds * 1e6)

def medians(path):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    rows = {}
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            b["real"] = b["real_time"] * unit[b["time_unit"]]
            b["cpu"] = b["cpu_time"] * unit[b["time_unit"]]
            rows[b["run_name"]] = b
    return rows

rows = []
audio = medians(os.path.join(out, "audio.gbench"))
analysis = []
for name, b in audio.items():
    m = re.match(r"BM_AnalysisOverFFTW/(\d+)", name)
    if m:
        analysis.append((int(m.group(1)), b))
for n, b in sorted(analysis, key=lambda nb: nb[0]):
    rows.append(("audio: analysis N=%d (interleaved)" % n, fmt(b["analysis_us"] * 1e-6),
                 "FFTW " + fmt(b["fftw_us"] * 1e-6), "%.2f" % b["ratio"], load("audio.load")))
for rate in (44100, 48000):
    ours = audio.get("BM_ConvertBlock/%d" % rate)
    peer = audio.get("BM_ConvertBlockLibsamplerate/%d/2" % rate)
    if ours and peer:
        rows.append(("audio: conversion %d -> 11025 Hz per block (CPU)" % rate, fmt(ours["cpu"]),
                     "libsamplerate fastest " + fmt(peer["cpu"]),
                     "%.2f" % (ours["cpu"] / peer["cpu"]), load("audio.load")))
for name in ("BM_DemoBlock", "BM_DemoBlockOnScreen", "BM_DemoBlockConverted/44100",
             "BM_DemoBlockConverted/48000"):
    if name in audio:
        b = audio[name]
        rows.append(("audio: %s (CPU; real %s)" % (name, fmt(b["real"])), fmt(b["cpu"]),
                     "23.2 ms budget", "%.2f %%" % (100 * b["cpu"] / 0.0232), load("audio.load")))

arch = medians(os.path.join(out, "archivers.gbench"))
trees = {"0": "1000 x 4 KiB", "1": "20 x 5 MiB"}
for job, ours, peer, tool in (("pack", "BM_PackLibrary", "BM_PackZipTool", "zip"),
                              ("unpack", "BM_UnpackLibrary", "BM_UnpackUnzipTool", "unzip")):
    for arg, tree in trees.items():
        a, p = arch.get("%s/%s/real_time" % (ours, arg)), arch.get("%s/%s/real_time" % (peer, arg))
        if a and p:
            rows.append(("archivers: %s %s (library)" % (job, tree), fmt(a["real"]),
                         "%s %s" % (tool, fmt(p["real"])), "%.2f" % (a["real"] / p["real"]),
                         load("archivers.load")))

def files(n):
    count = 0
    for part in n.split("+"):
        m = re.match(r"(\d+)x(\d+)$", part)
        count += int(m.group(1)) * int(m.group(2)) if m else 0
    return count

for path in sorted(glob.glob(os.path.join(out, "*.json")),
                   key=lambda p: (os.path.basename(p).split("-")[0],
                                  files(os.path.basename(p)[:-5].partition("-")[2]), p)):
    case = os.path.basename(path)[:-5]
    folder, _, tree = case.partition("-")
    with open(path) as f:
        results = json.load(f)["results"]
    if len(results) < 2:
        continue
    ours, peer = results[0], results[1]
    def group(part):
        m = re.match(r"(\d+)x(\d+)$", part)
        if not m:
            return part
        size = int(m.group(2))
        unit = ("%d MiB" % (size >> 20) if size >= 1 << 20 else
                "%d KiB" % (size >> 10) if size >= 1 << 10 else "%d B" % size)
        return "%s x %s" % (m.group(1), unit)
    tree = " + ".join(group(part) for part in tree.split("+"))
    cpu = [r["user"] + r["system"] for r in (ours, peer)]
    ratio = "%.2f (CPU %.2f)" % (ours["median"] / peer["median"], cpu[0] / cpu[1])
    # The third, where there is one, is setupc with one job: how much faster
    # the default is than that.
    if len(results) > 2:
        ratio += "; 1 job %s = %.2f x" % (fmt(results[2]["median"]),
                                          results[2]["median"] / ours["median"])
    rows.append(("%s: %s" % (folder, tree),
                 "%s %s (CPU %s)" % (ours["command"], fmt(ours["median"]), fmt(cpu[0])),
                 "%s %s (CPU %s)" % (peer["command"], fmt(peer["median"]), fmt(cpu[1])),
                 ratio, load(case + ".load")))

# large/run.sh's own rows: | case | step | wall | CPU | peak RSS |
try:
    with open(os.path.join(out, "large.table")) as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) == 5 and cells[1] in ("generate", "install"):
                rows.append(("large: %s, setupc %s" % (cells[0], cells[1]),
                             "%s (CPU %s), peak %s" % (cells[2], cells[3], cells[4]),
                             "none (time and memory per input size)", "-", load("large.load")))
except OSError:
    pass

print("| Benchmark | Ours | Peer | Ratio | Load |")
print("|---|---:|---:|---:|---:|")
for r in rows:
    print("| %s |" % " | ".join(r))
EOF
