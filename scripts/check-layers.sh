#!/usr/bin/env bash
# Reads every include of the core library against its table of layers.
# usage: check-layers.sh LAYERS_FILE VORNLIB_DIR
# LAYERS_FILE has one line per folder: the folder, then the folders it may use
# (it may also use what those use). Tests and test support are not checked.
set -u
shopt -s nullglob
layers=$1 root=$2
declare -A uses
folders=()
while read -r name deps; do
  [ -n "$name" ] || continue
  folders+=("$name")
  uses[$name]="$deps"
done < "$layers"

# What a folder may include: itself and everything below it. A cycle in the
# table is a fault of its own.
declare -A allowed
closure() {  # folder, path walked so far
  local f=$1 path=$2 d
  case " $path " in *" $f "*) echo "layer cycle: $path $f"; exit 1;; esac
  [ -n "${allowed[$f]+x}" ] && return
  local all=" $f "
  for d in ${uses[$f]}; do
    [ -n "${uses[$d]+x}" ] || { echo "$f uses '$d', which is no folder of the table"; exit 1; }
    closure "$d" "$path $f"
    all+="${allowed[$d]} "
  done
  allowed[$f]=$all
}
for f in "${folders[@]}"; do closure "$f" ""; done

status=0
fail() { echo "$1"; status=1; }
for p in "$root"/*; do
  n=$(basename "$p")
  if [ -d "$p" ]; then
    [ "$n" = tests ] || [ -n "${uses[$n]+x}" ] || fail "vornlib/$n: a folder the table of layers does not name"
  else
    case "$n" in CMakeLists.txt|README.md) ;; *) fail "vornlib/$n: files belong in a folder";; esac
  fi
done
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
for f in "${folders[@]}"; do
  [ -d "$root/$f" ] || { fail "vornlib/$f: the table names a folder that is not there"; continue; }
  while IFS= read -r hit; do
    file=${hit%%:*}; rest=${hit#*:}; line=${rest%%:*}; text=${rest#*:}
    [[ $text =~ $include_re ]] || continue
    inc=${BASH_REMATCH[1]} rel=${file#"$root"/}
    case "$inc" in
      vornlib/*/*) to=${inc#vornlib/}; to=${to%%/*}
        case "${allowed[$f]}" in
          *" $to "*) ;;
          *) fail "vornlib/$rel:$line: $f may not include $inc ($f uses:${allowed[$f]% })";;
        esac;;
      vornlib/*) fail "vornlib/$rel:$line: $inc names no folder";;
      */*) fail "vornlib/$rel:$line: $inc is outside the core library";;
      *) [ -f "$(dirname "$file")/$inc" ] || fail "vornlib/$rel:$line: $inc: include core headers by their folder";;
    esac
  done < <(grep -rnE --include='*.h' --include='*.cpp' --exclude-dir=tests '^[[:space:]]*#[[:space:]]*include' "$root/$f")
done
[ $status -eq 0 ] && echo "layers hold: ${#folders[@]} folders"
exit $status
