#!/usr/bin/env bash
# The layer check passes on the library as it is and refuses each wrong
# include, stray file and cyclic table of the cases below.
# usage: check-layers-test.sh CHECK LAYERS_FILE VORNLIB_DIR
set -u
check=$1 layers=$2 src=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
failures=0

# case name | file to change (under vornlib/) | line appended | expected message
cases=(
  "packets uses pools|packets/Vdp.h|#include \"vornlib/pools/DataPool.h\"|packets may not include vornlib/pools/DataPool.h"
  "state uses sorting|state/VornTopology.cpp|#include \"vornlib/sorting/Sorter.h\"|state may not include vornlib/sorting/Sorter.h"
  "sorting uses state|sorting/SorterVDPParser.cpp|#include \"vornlib/state/StateCollector.h\"|sorting may not include vornlib/state/StateCollector.h"
  "base uses packets|base/VornLog.cpp|  #  include \"vornlib/packets/Vdp.h\"|base may not include vornlib/packets/Vdp.h"
  "os uses base|os/Event.cpp|#include \"vornlib/base/VornLog.h\"|os may not include vornlib/base/VornLog.h"
  "dsp uses os|dsp/Biquad.h|#include \"vornlib/os/Clock.h\"|dsp may not include vornlib/os/Clock.h"
  "no folder named|pools/DataPool.cpp|#include \"vornlib/DataPool.h\"|vornlib/DataPool.h names no folder"
  "server header|files/VornOutputFile.cpp|#include \"vornus/engine/StateMgr.h\"|is outside the core library"
  "bare name|pools/ClientCxn.cpp|#include \"Vdp.h\"|include core headers by their folder"
  "file at the top|Stray.h|// nothing|vornlib/Stray.h: files belong in a folder"
  "folder not in the table|extra/Thing.h|// nothing|vornlib/extra: a folder the table of layers does not name"
)

run_case() {  # name, expected message; the tree is in $work/vornlib
  local name=$1 want=$2 out rc
  out=$("$check" "$work/layers.txt" "$work/vornlib" 2>&1); rc=$?
  if [ $rc -eq 0 ]; then echo "FAIL $name: the check passed"; failures=$((failures+1)); return; fi
  if ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL $name: no line with '$want' in:"; echo "$out"; failures=$((failures+1)); return
  fi
  echo "ok   $name"
}

fresh() {
  rm -rf "$work/vornlib"
  cp -a "$src" "$work/vornlib" && rm -rf "$work/vornlib/tests"
  cp "$layers" "$work/layers.txt"
}

fresh
if out=$("$check" "$work/layers.txt" "$work/vornlib" 2>&1); then echo "ok   the library as it is"
else echo "FAIL the library as it is:"; echo "$out"; failures=$((failures+1)); fi

for c in "${cases[@]}"; do
  IFS='|' read -r name file line want <<<"$c"
  fresh
  mkdir -p "$(dirname "$work/vornlib/$file")"
  printf '%s\n' "$line" >> "$work/vornlib/$file"
  run_case "$name" "$want"
done

fresh
sed -i 's/^base os$/base os packets/' "$work/layers.txt"
run_case "a cycle in the table" "layer cycle"

exit $((failures > 0))
