#!/usr/bin/env bash
# Fresh machine (as root): system packages, Python packages, build and install.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
pkgs=(build-essential cmake ninja-build libfftw3-dev zlib1g-dev libhwy-dev pkg-config)
# A machine without a Python of its own gets Debian's, with headers and pip.
py="$(command -v python3 || true)"
if [[ -z "$py" || "$py" == /usr/bin/python3 ]]; then
    pkgs+=(python3 python3-dev python3-pip)
fi
apt-get update -qq
apt-get install -y -qq "${pkgs[@]}" >/dev/null
# Debian's own Python takes pip installs only when told to.
export PIP_BREAK_SYSTEM_PACKAGES=1
python3 -m pip install -q pytest numpy scipy mpmath scikit-build-core ninja cmake
python3 -m pip install -q .
