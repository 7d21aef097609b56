#!/usr/bin/env bash
# Fuzzes the archive readers (binary archive, remnant trees, legacy XML) and the host state
# restore with libFuzzer under ASan and UBSan, SECONDS seconds each (default 300), with inputs of
# up to MAX_LEN bytes (default 8 MiB: hosts hand over states of any size, and a reader that is
# slow on long texts only shows on large inputs). Builds in build/fuzz with clang; the seed corpus
# in fuzz/corpus is copied, with a few large seeds made at run time (long texts, many children), so
# the run's findings never change the repository.
# Exits non-zero when the fuzzer finds a crash, a leak, undefined behaviour or a failed check;
# the reproducer is then left in build/fuzz/artifacts.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_TO_RUN=${1:-300}
MAX_LEN=${2:-8388608}
BUILD="$ROOT/build/fuzz"

case "$SECONDS_TO_RUN$MAX_LEN" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS [MAX_LEN]]" >&2; exit 2 ;;
esac

export CCACHE_BASEDIR="$ROOT"
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVOR_FUZZ=ON -DTALVOR_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
ninja -C "$BUILD" -j2 talvor_archive_fuzzer talvor_state_fuzzer

# Large seeds in the ValueTree stream form, so that mutations start from inputs of megabytes rather
# than growing there a few bytes at a time: a remnant with a 1 MiB engine order, an archive of
# 20,000 tiny children, a state holding each, a state with engine locks and one with a fracture
# history.
large_seeds() {
    python3 - "$1" <<'PY'
import struct, sys
out = sys.argv[1]

def count(n):
    if n == 0:
        return b"\0"
    raw = n.to_bytes((n.bit_length() + 7) // 8, "little")
    return bytes([len(raw)]) + raw

def string(text):
    data = text.encode() + b"\0"
    return count(len(data) + 1) + b"\x05" + data

def tree(kind, props, children):
    b = kind.encode() + b"\0" + count(len(props))
    for name, value in props:
        b += name.encode() + b"\0" + value
    return b + count(len(children)) + b"".join(children)

long_order = tree("Remnant", [("name", string("long")), ("engineOrder", string("1" * (1 << 20)))], [])
archive_long = tree("Archive", [], [long_order])
archive_many = tree("Archive", [], [tree("Remnant", [("name", string(str(i)))], []) for i in range(20000)])
for name, data in [("large-order.talvor", archive_long), ("many-children.talvor", archive_many),
                   ("large-order.state", tree("TalvorState", [("engineOrder", string("2" * (1 << 20)))], [archive_long])),
                   ("many-children.state", tree("TalvorState", [], [archive_many])),
                   # engine locks and their settings, as a project keeps them
                   ("locks.state", tree("TalvorState", [("engineLocks", string("1,0,1,0")),
                                                        ("lockedSettings", string(",".join(str(i * 4) for i in range(26))))],
                                        [tree("Archive", [], [])])),
                   # a fracture history: a fresh fragment and a morph whose source is named by key
                   ("history.state", tree("TalvorState", [],
                                          [tree("Archive", [], []),
                                           tree("FractureHistory", [], [
                                               tree("Fragment", [("values", string(",".join(str(i * 5) for i in range(20)))),
                                                                 ("muted", string("0,1,0,0")),
                                                                 ("engineOrder", string("3,2,1,0"))], []),
                                               tree("Fragment", [("values", string(",".join(str(99 - i) for i in range(20)))),
                                                                 ("muted", string("0,0,0,0")),
                                                                 ("engineOrder", string("0,1,2,3")),
                                                                 ("morphSourceKey", string("k1"))], [])])]))]:
    with open(out + "/" + name, "wb") as f:
        f.write(data)
PY
}

# An archive of 20,000 remnants is read, saved and read again by the check in about 15 to 30 s
# under the sanitizers and the fuzzer's coverage on a quiet 2-core machine, and 70 s with a build
# running beside it (a state of 20,000 restores in about 1 s in the release build): that is the
# size working, not a hang, so the timeout leaves room for it.
TIMEOUT=120
# The state fuzzer saves an archive for every input; on tmpfs the saves' fsyncs cost nothing.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$BUILD/artifacts"
for target in archive state; do
    RUN="$BUILD/run-$target"
    rm -rf "$RUN"
    mkdir -p "$RUN/corpus"
    cp "$ROOT"/fuzz/corpus/* "$RUN/corpus/"
    large_seeds "$RUN/corpus"
    echo "fuzz: $target for $SECONDS_TO_RUN s, inputs up to $MAX_LEN bytes"
    "$BUILD/talvor_${target}_fuzzer" "$RUN/corpus" \
        -max_total_time="$SECONDS_TO_RUN" -max_len="$MAX_LEN" -rss_limit_mb=4096 -timeout="$TIMEOUT" \
        -artifact_prefix="$BUILD/artifacts/$target-" -print_final_stats=1
    largest=$(find "$RUN/corpus" -type f -printf '%s\n' | sort -n | tail -1)
    echo "fuzz: $target: largest corpus input $largest bytes"
done
