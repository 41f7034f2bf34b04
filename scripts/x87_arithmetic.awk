# Reads `objdump -d --no-show-raw-insn` of a 32-bit x86 binary and prints
# "<function>: mnemonic" for each x87 arithmetic instruction inside the
# decoder's own functions (namespace quaverly and the mp3_decode_* entry points).
# x87 arithmetic rounds to the precision-control width, not to float or
# double. Loads, stores and register moves are exact (float and double
# results come back in st(0) on i386), and so are integer conversions.
/^[0-9a-f]+ <.*>:$/ { label = $2; next }
label ~ /quaverly|mp3_decode/ && /^ *[0-9a-f]+:\t/ {
    split($0, f, "\t"); m = f[2]; sub(/ .*/, "", m)
    if (m ~ /^f(i?(add|sub|subr|mul|div|divr)[sl]?p?|sqrt|sin|cos|sincos|ptan|patan|yl2x|yl2xp1|2xm1)$/)
        print label, m
}
