#!/usr/bin/env bash
# scripts/check-format on a small scratch tree: a formatted tree passes, one unformatted file fails
# the check and is named, and no file is changed.
# Usage: check_format_test.sh SCRATCH_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
command -v clang-format >/dev/null 2>&1 || { echo "clang-format is missing; skipped"; exit 0; }
rm -rf "$scratch"
mkdir -p "$scratch/src" "$scratch/tests"
cp "$here/.clang-format" "$scratch/"
printf '// A formatted file.\nint f(int a) {\n    return a + 1;\n}\n' >"$scratch/src/good.cpp"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
"$here/scripts/check-format" "$scratch" >"$scratch/out" 2>&1 || fail "a formatted tree: $(cat "$scratch/out")"
printf '// Not formatted.\nint   g( int a ){return a;}\n' >"$scratch/tests/bad.hpp"
before=$(cat "$scratch/tests/bad.hpp")
"$here/scripts/check-format" "$scratch" >"$scratch/out" 2>&1 && fail "an unformatted file passed"
grep -q "tests/bad.hpp does not match" "$scratch/out" || fail "the file is not named: $(cat "$scratch/out")"
grep -q "src/good.cpp" "$scratch/out" && fail "the formatted file is named"
[ "$(cat "$scratch/tests/bad.hpp")" = "$before" ] || fail "the check changed the file"
rm -rf "$scratch"
[ "$failures" = 0 ] && echo "check-format: all checks passed"
exit $((failures > 0))
