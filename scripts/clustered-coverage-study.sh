#!/usr/bin/env bash
# The full replicate study of the clustered regression's coverage: 200
# screenings of 100 clusters of 50 in pools of 5 at nagq 7, the fixed
# effects' Wald intervals (92-98%) and the sds' profile intervals
# (90-98%). CI runs the same test on clusters of 30 at nagq 5, since the
# full study takes about 4 minutes on 2 cores (docs/reliability.md).
#
#   scripts/clustered-coverage-study.sh [BUILD_DIR]   (default build/plain)
#
# Environment: JOBS (build jobs, default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/plain}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$dir" -j "${JOBS:-4}" --target pairgibbs_host_clustered_coverage_test
PAIRGIBBS_FULL_STUDY=1 "$dir/tests/host/pairgibbs_host_clustered_coverage_test"
