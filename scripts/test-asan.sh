#!/usr/bin/env bash
# Runs the whole test suite against an AddressSanitizer + UBSan build and
# fails on any sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-dev.sh asan asan
log="$(mktemp)"
export LD_PRELOAD="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TRELVAN_SANITIZED=1
set +e
PYTHONPATH="build/asan" python3 -m pytest -q -p no:cacheprovider tests "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e
unset LD_PRELOAD
if grep -qE "ERROR: AddressSanitizer|runtime error:|SUMMARY: (Address|UndefinedBehavior)Sanitizer" "$log"; then
    echo "sanitizer reported an error" >&2
    exit 1
fi
exit "$status"
