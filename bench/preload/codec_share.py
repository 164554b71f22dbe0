#!/usr/bin/env python3
"""The decoder's and the encoder's share of a perf profile of the example
server, and what they come to per node: the self time of the binary
decoder's functions (the structure walks, texts and their blocks, NodeIds,
fixed-size fields, arrays) and of the binary encoder's, each over all of the
server's samples, times the server's CPU per node that the same run printed
(core_server_read_bench's server_cpu_us/node). The release of the decoded
records is not counted as decoding.

    perf record -F 4000 -p <server pid> -o FILE -- sleep 4    # during BM_Read/1000
    codec_share.py FILE CPU_US_PER_NODE
"""
import re
import subprocess
import sys

DECODE = re.compile(r"ReadStructureOf|::ReadText\b|OpcUa_TextBlock_Carve|ReadNodeIdText|ReadEncodeableArray|"
                    r"::Read<|OpcUa_BinaryDecoder_|ReadArrayBinaryDecoder|::Charge\b")
ENCODE = re.compile(r"::Write<|::Write$|WriteDataValue|WriteArray|WriteInt32Value|OpcUa_BinaryEncoder_|"
                    r"WriteEncodeable|WriteFields|WriteMasked")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    cpu = float(sys.argv[2])
    out = subprocess.run(["perf", "report", "-i", sys.argv[1], "--no-children", "--sort", "symbol", "--stdio",
                          "-g", "none", "--percent-limit", "0"], capture_output=True, text=True, check=True).stdout
    decode = encode = 0.0
    for line in out.splitlines():
        m = re.match(r"\s*([\d.]+)%\s+\[.\]\s+(.*?)\s*$", line)
        if not m:
            continue
        share, name = float(m.group(1)), m.group(2)
        if DECODE.search(name):
            decode += share
        elif ENCODE.search(name):
            encode += share
    print(f"decode {decode:.1f} % = {decode / 100 * cpu:.4f} us/node, encode {encode:.1f} % = "
          f"{encode / 100 * cpu:.4f} us/node (server CPU {cpu:.3f} us/node)")


if __name__ == "__main__":
    main()
