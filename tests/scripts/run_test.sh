#!/usr/bin/env bash
# scripts/run on a machine without GoogleTest and Google Benchmark (simulated): it builds the proxy
# alone, passes its arguments on, and shows a build error instead of hiding it.
# Usage: run_test.sh SCRATCH_DIR VERSION
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
version=$2
rm -rf "$scratch"
mkdir -p "$scratch"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
without_libraries="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"
run() {
  local build=$1
  shift
  JOBS=${JOBS:-4} VARROW_BUILD_DIR="$scratch/$build" VARROW_RUN_DIR="$scratch/run" \
    VARROW_CMAKE_ARGS="$without_libraries ${EXTRA_CMAKE_ARGS:-}" "$here/scripts/run" "$@" \
    >"$scratch/out" 2>"$scratch/err"
}

run build --version
status=$?
[ "$status" = 0 ] || fail "--version: exit status $status; stderr: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "Varrow $version" ] || fail "--version printed '$(cat "$scratch/out")'"
[ -x "$scratch/build/varrow" ] || fail "no proxy binary in the scratch build"
[ ! -e "$scratch/build/tests/CMakeFiles/varrow_tests.dir" ] || fail "the tests were configured without GoogleTest"
[ -f "$scratch/run/config.cfg" ] || fail "run/config.cfg was not copied from the example"
cmp -s "$scratch/run/config.cfg" "$here/examples/config.cfg" || fail "run/config.cfg differs from the example"

run build --no-such-option
status=$?
[ "$status" = 2 ] || fail "an unknown option: exit status $status, not 2"
grep -q "^usage: varrow" "$scratch/err" || fail "an unknown option: no usage on stderr"

# Taking the version definition away again breaks the proxy's own compiles (core/version.hpp
# stops them), while cmake's compiler checks pass.
EXTRA_CMAKE_ARGS="-DCMAKE_CXX_FLAGS=-UVARROW_VERSION" run broken --version
status=$?
[ "$status" != 0 ] || fail "a broken build: exit status 0"
grep -q "error: .*VARROW_VERSION comes from the build" "$scratch/err" || fail "a broken build: the compiler's error is not shown"
grep -q "the build failed" "$scratch/err" || fail "a broken build: no closing line"

rm -rf "$scratch"
[ "$failures" = 0 ] && echo "scripts/run: all checks passed"
exit $((failures > 0))
