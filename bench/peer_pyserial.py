#!/usr/bin/env python3
"""The reading `vornbal read` does, the way point-of-sale programs on Linux do
it today with pyserial: open the port at 9600 8N1, send ENQ, pause 200 ms,
read the reply within the time-out, print it. The yardstick of scripts/bench.

    peer_pyserial.py PORT [TIMEOUT_MS]
"""
import sys
import time

import serial

ENQ = b"\x05"
NAMES = {0x00: "NUL", 0x01: "SOH", 0x02: "STX", 0x03: "ETX", 0x05: "ENQ", 0x06: "ACK", 0x08: "BS", 0x09: "TAB",
         0x0A: "LF", 0x0C: "FF", 0x0D: "CR", 0x11: "WAK", 0x15: "NAK", 0x1B: "ESC", 0x1C: "FS", 0x1D: "GS"}


def notation(reply: bytes) -> str:
    """Control bytes as the vornbal logs write them: [STX]01.250[ETX]."""
    return "".join(chr(b) if 32 <= b <= 126 else "[%s]" % NAMES.get(b, b) for b in reply)


def main() -> int:
    port = sys.argv[1]
    timeout_s = (int(sys.argv[2]) if len(sys.argv) > 2 else 2000) / 1000.0
    with serial.Serial(port, 9600, bytesize=serial.EIGHTBITS, parity=serial.PARITY_NONE,
                       stopbits=serial.STOPBITS_ONE, timeout=timeout_s) as line:
        line.reset_input_buffer()
        line.write(ENQ)
        time.sleep(0.2)
        # What has arrived, or the first bytes to arrive within the time-out.
        reply = line.read(max(1, line.in_waiting))
        if reply:
            reply += line.read(line.in_waiting)
    if not reply:
        print("timeout", file=sys.stderr)
        return 3
    print(notation(reply))
    return 0


if __name__ == "__main__":
    sys.exit(main())
