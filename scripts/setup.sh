#!/usr/bin/env bash
# Fresh machine (as root): system packages, Python packages, build and install.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq build-essential cmake ninja-build libopenblas-dev libfftw3-dev zlib1g-dev >/dev/null
python3 -m pip install -q pytest numpy scikit-build-core ninja cmake
python3 -m pip install -q .
