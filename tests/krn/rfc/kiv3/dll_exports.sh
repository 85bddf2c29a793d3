#!/bin/sh
# The export table of the DLL (objdump -p) must hold exactly the Java_*
# names of its module-definition file, and at least the start-up and the
# compression exports.
objdump=$1 dll=$2 def=$3
got=$("$objdump" -p "$dll" | awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && NF == 0 {t=0} t {print $NF}' | sort)
want=$(awk 'NR > 2 {print $1}' "$def" | sort)
[ -n "$got" ] || { echo "no export table"; exit 1; }
bad=$(printf '%s\n' "$got" | grep -v '^Java_')
[ -z "$bad" ] || { echo "exports beside the Java entry points:"; echo "$bad"; exit 1; }
[ "$got" = "$want" ] || { echo "exports differ from $def:"; echo "$got"; exit 1; }
for name in Java_com_zor_conn_rfc_driver_CpicDriver_INIT Java_com_zor_conn_rfc_engine_Compress_CsRCompress; do
  printf '%s\n' "$got" | grep -qx "$name" || { echo "missing $name"; exit 1; }
done
echo "$(printf '%s\n' "$got" | wc -l) Java exports"
