#!/usr/bin/env bash
# `cmake --install` into a scratch prefix: the binary, the example config.cfg, the README and a
# systemd unit whose paths point into that prefix (checked by systemd-analyze when it is there).
# Usage: install_test.sh BUILD_DIR SCRATCH_PREFIX VERSION
set -uo pipefail
build=$1
prefix=$2
version=$3
rm -rf "$prefix"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
unit="$prefix/lib/systemd/system/varrow.service"
[ -x "$prefix/bin/varrow" ] || fail "no bin/varrow"
[ "$("$prefix/bin/varrow" --version)" = "Varrow $version" ] || fail "the installed binary's --version"
[ -f "$prefix/share/varrow/config.cfg" ] || fail "no share/varrow/config.cfg"
for chain in chain-a.cfg chain-b.cfg; do
  [ -f "$prefix/share/varrow/$chain" ] || fail "no share/varrow/$chain"
done
[ -f "$prefix/share/doc/varrow/README.md" ] || fail "no share/doc/varrow/README.md"
[ -f "$unit" ] || fail "no lib/systemd/system/varrow.service"
grep -qx "ExecStart=$prefix/bin/varrow --config config.cfg" "$unit" || fail "ExecStart does not run the installed binary"
grep -q "cp $prefix/share/varrow/config.cfg config.cfg" "$unit" || fail "the unit does not copy the installed example"
grep -qx "DynamicUser=yes" "$unit" || fail "the unit does not run as an unprivileged user of its own"
grep -qx "WorkingDirectory=/var/lib/varrow" "$unit" || fail "the unit has no working directory of its own"
grep -q "/usr/local" "$unit" && fail "the unit still names /usr/local"
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze verify "$unit" || fail "systemd-analyze verify"
else
  echo "systemd-analyze is missing; the unit's syntax was not checked"
fi
rm -rf "$prefix"
[ "$failures" = 0 ] && echo "cmake --install: all checks passed"
exit $((failures > 0))
