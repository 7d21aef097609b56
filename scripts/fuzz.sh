#!/usr/bin/env bash
# Fuzzes the archive readers (binary archive, remnant trees, legacy XML) and the host state
# restore with libFuzzer under ASan and UBSan, SECONDS seconds each (default 300). Builds in
# build/fuzz with clang; the seed corpus in fuzz/corpus is copied, so the run's findings never
# change the repository.
# Exits non-zero when the fuzzer finds a crash, a leak, undefined behaviour or a failed check;
# the reproducer is then left in build/fuzz/artifacts.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_TO_RUN=${1:-300}
BUILD="$ROOT/build/fuzz"

case "$SECONDS_TO_RUN" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

export CCACHE_BASEDIR="$ROOT"
SANITIZE="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTALVOR_FUZZ=ON -DTALVOR_BUILD_TESTS=OFF \
    -DCMAKE_C_FLAGS="$SANITIZE" -DCMAKE_CXX_FLAGS="$SANITIZE" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
ninja -C "$BUILD" -j2 talvor_archive_fuzzer talvor_state_fuzzer

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
mkdir -p "$BUILD/artifacts"
for target in archive state; do
    RUN="$BUILD/run-$target"
    rm -rf "$RUN"
    mkdir -p "$RUN/corpus"
    cp "$ROOT"/fuzz/corpus/* "$RUN/corpus/"
    echo "fuzz: $target for $SECONDS_TO_RUN s"
    "$BUILD/talvor_${target}_fuzzer" "$RUN/corpus" \
        -max_total_time="$SECONDS_TO_RUN" -rss_limit_mb=2048 -timeout=10 \
        -artifact_prefix="$BUILD/artifacts/$target-" -print_final_stats=1
done
