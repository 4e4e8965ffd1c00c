#!/usr/bin/env bash
# Runs the test suite (the README's command) with each CPython on this machine
# that is newer than python3, the one scripts/setup.sh installs into: each in
# a venv of its own, with the test packages and the module installed there as
# scripts/setup.sh installs them.  It looks in pyenv's versions directory and
# for python3.N on PATH, and takes the newest release of each minor version.
# Free-threaded builds and pre-releases are left out, and so is a Python for
# which no venv can be made or a package has no wheel, each with a note; a
# suite that fails, or a module that does not build, fails the script.
# With TRELVAN_NEWER_PYTHONS_DEADLINE (seconds since the epoch) set, a Python
# not begun by then is left out too, with a note.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
unset PYTHONPATH
packages=(pytest numpy scipy mpmath scikit-build-core ninja cmake scipy-openblas32)

main="$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
newest() {  # whether version $2 is later than version $1
    [[ "$1" != "$2" && "$(printf '%s\n' "$1" "$2" | sort -V | tail -n1)" == "$2" ]]
}

candidates=("${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3)
mapfile -t -O "${#candidates[@]}" candidates \
    < <(compgen -c | grep -E '^python3\.[0-9]+t?$' | sort -u)
probe='import os, sys, sysconfig
print(sys.implementation.name, "%d.%d.%d" % sys.version_info[:3], sys.version_info.releaselevel,
      int(bool(sysconfig.get_config_var("Py_GIL_DISABLED"))), os.path.realpath(sys.executable))'
declare -A chosen=() seen=()  # minor version -> "N.N.N executable"; executables seen
for c in "${candidates[@]}"; do
    # A pyenv shim of a version that is not selected fails here: pyenv's own
    # directory finds that version.
    info="$(timeout 30 "$c" -c "$probe" 2>/dev/null)" || continue
    read -r impl version level threaded exe <<<"$info"
    minor="${version%.*}"
    [[ "$impl" == cpython && -z "${seen[$exe]:-}" ]] && newest "$main" "$minor" || continue
    seen[$exe]=1
    if [[ "$threaded" == 1 ]]; then
        echo "newer CPythons: $exe ($version) left out: a free-threaded build"
    elif [[ "$level" != final ]]; then
        echo "newer CPythons: $exe ($version) left out: a pre-release"
    elif [[ -z "${chosen[$minor]:-}" ]] || newest "${chosen[$minor]%% *}" "$version"; then
        chosen[$minor]="$version $exe"
    fi
done
if [[ ${#chosen[@]} -eq 0 ]]; then
    echo "newer CPythons: none on this machine besides python3 ($main)"
    exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
results=() failed=0
for minor in $(printf '%s\n' "${!chosen[@]}" | sort -V); do
    read -r version exe <<<"${chosen[$minor]}"
    deadline="${TRELVAN_NEWER_PYTHONS_DEADLINE:-}"
    if [[ -n "$deadline" && "$(date +%s)" -ge "$deadline" ]]; then
        echo "newer CPythons: $version left out: out of time"
        results+=("$version left out (time)")
        continue
    fi
    echo "newer CPythons: $version ($exe)"
    venv="$work/venv$minor" log="$work/log$minor"
    if ! "$exe" -m venv "$venv" >"$log" 2>&1; then
        tail -n 5 "$log"
        echo "newer CPythons: $version left out: no venv can be made"
        results+=("$version left out (no venv)")
        continue
    fi
    py="$venv/bin/python"
    # Wheels only: a package without a wheel for this Python leaves it out,
    # any other failure to install fails.
    if ! "$py" -m pip install -q --only-binary=:all: "${packages[@]}" >"$log" 2>&1; then
        tail -n 5 "$log"
        missing="No matching distribution|Could not find a version|ResolutionImpossible"
        if grep -qE "$missing" "$log"; then
            echo "newer CPythons: $version left out: a package has no wheel for it"
            results+=("$version left out (no wheel)")
            continue
        fi
        echo "newer CPythons: $version: the packages did not install" >&2
        results+=("$version FAILED (packages)") failed=1
        continue
    fi
    if ! "$py" -m pip install -q . ; then
        echo "newer CPythons: $version: the module did not build" >&2
        results+=("$version FAILED (build)") failed=1
        continue
    fi
    if "$py" -m pytest -q tests; then
        results+=("$version passed")
    else
        results+=("$version FAILED (tests)") failed=1
    fi
done
summary="$(printf '%s; ' "${results[@]}")"
echo "newer CPythons: ${summary%; }"
exit "$failed"
