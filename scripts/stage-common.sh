# Sourced by every stage script of scripts/test.sh and by the benchmark
# scripts in bench/: moves to the checkout's root, makes build/,
# and gives `quietly`. The sourcing script sets `stage` to its own name.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)
mkdir -p build

quietly() {  # quietly LOG COMMAND...: runs a command, shows its log only when it fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -n 60 "$log"; echo "$stage: failed, see $log"; return 1; }
}
