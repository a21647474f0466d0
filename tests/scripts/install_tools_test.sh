#!/usr/bin/env bash
# scripts/install-test-tools without the means to install: with every tool out of reach and
# neither root nor sudo, it says what is missing on stderr, never "installing", and exits 0.
# Usage: install_tools_test.sh SCRATCH_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/bin"
# A PATH with only what the script itself runs: no cmake, ninja, qstat, clang or sudo.
for tool in bash env id ls; do ln -s "$(command -v "$tool")" "$scratch/bin/$tool"; done
chmod -R a+rX "$scratch"
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null 2>&1 || { echo "setpriv is missing; skipped"; exit 0; }
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" env -i PATH="$scratch/bin" bash "$here/scripts/install-test-tools" \
  >"$scratch/out" 2>"$scratch/err"
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" = 0 ] || fail "exit status $status"
grep -q "installing" "$scratch/out" "$scratch/err" && fail "it said installing: $(cat "$scratch/out")"
grep -q "neither root nor sudo" "$scratch/err" || fail "no reason on stderr: $(cat "$scratch/err")"
grep -q "ninja-build" "$scratch/err" || fail "the missing packages are not named: $(cat "$scratch/err")"
rm -rf "$scratch"
[ "$failures" = 0 ] && echo "install-test-tools: all checks passed"
exit $((failures > 0))
