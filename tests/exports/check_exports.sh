#!/bin/sh
# Compares the exports of the built driver with QORPCX.def.
#
#   check_exports.sh elf NM      DEF libqorpcx.so   names only
#   check_exports.sh pe  OBJDUMP DEF QORPCX.dll     names, ordinals, module name
#
# The set must match exactly: a missing export breaks the host's lookup, an
# extra one is an accidental interface.
set -eu

kind=$1 tool=$2 def=$3 module=$4

[ -f "$module" ] || { echo "check_exports: $module not found" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "name ordinal" per export line of the .def.
awk '/^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+/ { sub("@", "", $2); print $1, $2 }' "$def" \
  | sort >"$tmp/def"
[ -s "$tmp/def" ] || { echo "check_exports: no exports in $def" >&2; exit 1; }

case $kind in
elf)
  cut -d' ' -f1 "$tmp/def" >"$tmp/want"
  "$tool" -D --defined-only "$module" >"$tmp/nm"
  # Third field is the name, possibly with a version suffix.
  awk 'NF >= 3 { sub("@.*", "", $3); print $3 }' "$tmp/nm" | sort -u >"$tmp/got"
  ;;
pe)
  cp "$tmp/def" "$tmp/want"
  "$tool" -p "$module" >"$tmp/dump"
  # The export directory names the module; the name table maps each name to
  # an index into the address table, which starts at the ordinal base. Newer
  # binutils print the ordinal itself as "+base[ N]".
  awk -v out="$tmp" '
    /^The Export Tables/ { in_exports = 1; next }
    !in_exports { next }
    /^PE File Base Relocations|^The Function Table|^There is a debug directory|^Resources/ { exit }
    /^Name[ \t]/ && module == "" { module = $NF }
    /^Ordinal Base[ \t]/ { base = $NF }
    /^Export Address Table --/ { table = "address"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
    /^$/ { table = ""; next }
    table == "address" && /Export RVA/ && $(NF - 2) !~ /^0+$/ { addressed++ }
    table == "names" {
      line = $0
      if (line ~ /\+base\[/) { sub(/.*\+base\[ */, "", line); sub(/\].*/, "", line); ordinal = line + 0 }
      else { sub(/^[ \t]*\[ */, "", line); sub(/\].*/, "", line); ordinal = line + base }
      print $NF, ordinal
      named++
    }
    END {
      print module > (out "/module")
      print addressed + 0, named + 0 > (out "/counts")
    }' "$tmp/dump" | sort >"$tmp/got"

  module_name=$(cat "$tmp/module")
  case $module_name in
  QORPCX | QORPCX.dll) ;;
  *) echo "check_exports: module name is \"$module_name\", expected QORPCX.dll" >&2; exit 1 ;;
  esac
  # An address without a name would be an export by ordinal only.
  read -r addressed named <"$tmp/counts"
  if [ "$addressed" != "$named" ]; then
    echo "check_exports: $addressed exported addresses but $named names" >&2
    exit 1
  fi
  ;;
*)
  echo "check_exports: unknown module kind $kind" >&2
  exit 2
  ;;
esac

if ! diff -u "$tmp/want" "$tmp/got" >"$tmp/diff"; then
  echo "check_exports: exports of $module differ from $def (- missing, + extra):" >&2
  tail -n +3 "$tmp/diff" | grep '^[-+]' >&2
  exit 1
fi
echo "check_exports: $(wc -l <"$tmp/want") exports match $(basename "$def")"
