"""Checks that pelorin.dll does its double arithmetic in SSE2 registers and
never in the x87 unit, whose precision setting (53 or 64 bits) belongs to
whichever thread calls the module and would change frames. Disassembles the
module with the toolchain's objdump and, in every function of pelorin's own
(namespace pelorin and the C functions named Pelorin...), rejects each x87
instruction whose result the precision setting rounds. x87 loads, stores,
comparisons, sign operations and integer conversions stay allowed: they
give the same result at any precision (the compiler converts doubles to
64-bit integers through the x87 unit on 32-bit x86).

Usage: check_sse2.py OBJDUMP PELORIN.DLL
"""
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)")
# Instructions whose result the x87 precision control rounds.
X87_ROUNDED = re.compile(r"^f(i?(add|sub|subr|mul|div|divr)|(add|sub|subr|mul|div|divr)p|sqrt|rndint|prem1?|scale|"
                         r"sin|cos|sincos|ptan|patan|2xm1|yl2x|yl2xp1|xtract)$")
SSE2_DOUBLE = re.compile(r"^(add|sub|mul|div|sqrt|min|max)sd$")
OURS = re.compile(r"^(pelorin::|Pelorin)")
ENTRY_POINTS = {"PelorinInit", "Pelorin", "PelorinFin"}


def main(objdump, path):
    listing = subprocess.run([objdump, "-d", "-C", "-M", "intel", "--no-show-raw-insn", path],
                             check=True, capture_output=True, text=True).stdout
    functions = {}
    current = None
    for line in listing.splitlines():
        header = FUNCTION.match(line)
        if header:
            current = header.group(1) if OURS.match(header.group(1)) else None
            if current is not None:
                functions.setdefault(current, [])
            continue
        instruction = INSTRUCTION.match(line)
        if current is not None and instruction:
            functions[current].append(instruction.group(1))

    failures = []
    missing = ENTRY_POINTS - {name.split("(")[0] for name in functions}
    if missing:
        failures.append("functions not found (is the module stripped?): " + ", ".join(sorted(missing)))
    sse2 = 0
    for name, mnemonics in sorted(functions.items()):
        x87 = sorted({m for m in mnemonics if X87_ROUNDED.match(m)})
        if x87:
            failures.append(f"{name} computes in the x87 unit: {', '.join(x87)}")
        sse2 += sum(1 for m in mnemonics if SSE2_DOUBLE.match(m))
    print(f"{len(functions)} functions of pelorin's own, {sse2} SSE2 double arithmetic instructions, "
          f"{len(failures)} problems")
    if sse2 == 0:
        failures.append("no SSE2 double arithmetic at all: not the encoder that was built")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
