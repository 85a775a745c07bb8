#!/usr/bin/env python3
"""Writes the checked-in seed corpus of the fuzz targets (fuzz/corpus/<target>/, one folder per fuzz executable).

The reply-handler and text-form inputs are binary layouts read from the
front (see the header comments of reply_handlers_fuzz.cpp and
text_forms_fuzz.cpp); this script is where those layouts are spelled out for
seeds. Run it again after a layout change. Regression seeds of findings are
separate files (named regress-*) and are not touched here.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_SIZE = 204  # sizeof(Zorbin_data::DeviceImage)


def crc8(data):
    """CRC-8/MAXIM, as every frame carries it."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


assert crc8(bytes([0x60, 0x01, 0x00])) == 0x61
assert crc8(bytes([0xF3, 0x00])) == 0xCC


def frame(body):
    return bytes(body) + bytes([crc8(body)])


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- config file

DEFAULT_SPEEDS = [(2400, "8E00"), (4800, "C700"), (9600, "E380"), (14400, "ED00"),
                  (19200, "F1C0"), (38400, "F8F4"), (57600, "FB5A"), (115200, "FDBA")]


def config_lines(mode=0, key=0, speed=0, keys=None, options="0"):
    lines = ["[Config]", "Mode=%s" % mode, "Key=%s" % key, "Speed=%s" % speed]
    for section, names in (("[Modes_0]", ("OnPwr", "U_Pwr", "U_TTL")), ("[Modes_1]", ("LD120", "PU485")),
                           ("[Modes_3]", ("OnPwr", "U_Pwr", "U_TTL")), ("[Modes_4]", ("LD120", "PU485"))):
        lines.append(section)
        lines += ["%s=%s" % (n, options) for n in names]
    lines.append("[Keys]")
    keys = keys or ["FFFFFFFFFFFFFFFF"] * 8
    lines += ["Key%d=%s" % (k, keys[k]) for k in range(8)]
    for k, (baud, koef) in enumerate(DEFAULT_SPEEDS):
        lines += ["[Speeds%d]" % k, "Baud=%d" % baud, "Koef=%s" % koef]
    return lines


def config_seeds():
    default = ("\r\n".join(config_lines()) + "\r\n").encode("ascii")
    assert len(default) == 630
    write("fuzz_config_file", "default.cfg", default)
    # LF only, sections reversed, blank lines, lower-case keys, odd values.
    lines = config_lines(mode=3, key=7, speed=5, options="3",
                         keys=["0123456789abcdef", "FF", "", "00000000000000000", "A", "zz", "1", "ffffffffffffffff"])
    blocks, block = [], []
    for line in lines:
        if line.startswith("[") and block:
            blocks.append(block)
            block = []
        block.append(line)
    blocks.append(block)
    text = "\n\n".join("\n".join(b) for b in reversed(blocks)) + "\n"
    write("fuzz_config_file", "reordered.cfg", text.encode("ascii"))
    # A fault at the first lookup, and out-of-range indices with long values.
    write("fuzz_config_file", "bad-mode.cfg", "[Config]\r\nMode=abc\r\nKey=1\r\n".encode("ascii"))
    odd = ["[Config]", "Mode=9", "Key=-1", "Speed=2147483647", "[Speeds0]", "Baud=", "Koef=123456",
           "[Speeds1]", "Baud=99999999999", "Koef=8", "[Keys]", "Key0=Key0=1", "Mode=1"]
    write("fuzz_config_file", "odd-values.cfg", ("\r".join(odd) + "\r").encode("ascii"))


# ------------------------------------------------------------ reply handlers

REPLY_STEPS = ["ReadInfo", "ProbePorts", "ReadBlock", "WriteBlock", "ReadKey", "DeviceCommand", "ConfirmMode"]
FOLLOW_STEPS = ["End", "ReadInfo", "Skip", "ProbePorts", "OpenPort", "ClosePort", "ReadBlock", "WriteBlock",
                "NoHandler", "ShowPorts", "ShowBlock", "ReadKey", "DeviceCommand", "ConfirmMode"]

CRC_OK, READ_OK, COMPUTE_CRC, SET_EXPECTED = 0x01, 0x02, 0x04, 0x08


def reply_round(reply, expected=None):
    """A reply that arrived whole, its check byte judged as the link does."""
    flags = READ_OK | COMPUTE_CRC
    if expected is not None:
        flags |= SET_EXPECTED
    return bytes([flags, expected or 0, len(reply), 0, len(reply)]) + reply


def image(mode=0, key=0, speed=0, active=0, fill=0):
    img = bytearray((i * fill) & 0xFF for i in range(IMAGE_SIZE))
    img[40:42] = b"\0\0"
    img[42:46] = bytes([mode, key, speed, active])
    return bytes(img)


def reply_seed(step, argument, follow, window, ports, img, rounds, attempts=0):
    data = bytearray([REPLY_STEPS.index(step), argument, attempts, 0])
    for code, arg in follow + [("End", 0)] * (3 - len(follow)):
        data += bytes([FOLLOW_STEPS.index(code), arg])
    data += bytes(window) + bytes(ports)
    data += img
    for r in rounds:
        data += r
    return bytes(data)


def info_block(name=b"Zorbin", variant=2, revision=1):
    block = bytearray(40)
    block[0:2] = bytes([0x05, 0x01])      # boot loader 1.05
    block[2:4] = bytes([0x02, 0x18])      # device type
    block[6:8] = bytes([0x14, 0x05])      # 05.2014
    block[12:14] = bytes([0x12, 0x02])    # firmware 2.12
    block[16], block[17] = revision, variant
    block[18:20] = bytes([0x16, 0x03])
    for i, c in enumerate(name[:10]):
        block[20 + 2 * i] = c
    return bytes(block)


def reply_seeds():
    window = [0, 0, 8, 0, 0x10]     # combo 0, tab 0, no key line selected, no ticks, port open
    one_port = [1, 0, 1]            # one port, "Main", classified
    identify = frame([0x60, 0x00] + list(info_block()))
    device_id = frame([0x60, 0x00, 0x12, 0x34, 0x56, 0x78])
    write("fuzz_reply_handlers", "read-info", reply_seed(
        "ReadInfo", 0, [("ReadInfo", 1), ("ShowBlock", 7), ("ClosePort", 0)], window, one_port, image(),
        [reply_round(identify, 43), reply_round(device_id, 7)]))

    keys_low = frame([0x62, 0x00] + list(range(32)))
    keys_high = frame([0x62, 0x00] + [0xFF] * 32)
    speeds = frame([0x62, 0x00] + [0x00, 0x8E, 0x18, 0x00] * 7 + [0xBA, 0xFD, 0x80, 0x04])
    write("fuzz_reply_handlers", "read-keys-and-speeds", reply_seed(
        "ReadBlock", 0x43, [("ReadBlock", 0x53), ("ReadBlock", 0x63), ("ShowBlock", 2)], window, one_port,
        image(), [reply_round(keys_low, 35), reply_round(keys_high), reply_round(speeds)]))

    # A status block whose indices lie outside every table.
    status = frame([0x62, 0x00, 9, 200, 77, 0xFF, 0, 0, 0, 0])
    write("fuzz_reply_handlers", "status-out-of-range", reply_seed(
        "ReadBlock", 0x00, [("ShowBlock", 1), ("ShowBlock", 3), ("ShowBlock", 7)], [0, 0xFF, 12, 0, 0x10],
        one_port, image(fill=7), [reply_round(status, 11)]))

    write("fuzz_reply_handlers", "write-ack", reply_seed(
        "WriteBlock", 0x33, [("WriteBlock", 0x11), ("ClosePort", 0)], window, one_port, image(mode=4, fill=3),
        [reply_round(frame([0x6A, 0x00, 0xA5]), 4), reply_round(frame([0x6A, 0x00, 0xA1]))]))

    key_code = frame([0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF])
    write("fuzz_reply_handlers", "read-key", reply_seed(
        "ReadKey", 2, [("ShowBlock", 4), ("ClosePort", 0)], [0, 0, 8, 5, 0x11], one_port, image(mode=5),
        [reply_round(key_code, 11), reply_round(frame([0x6A, 0x00, 0xA0]))]))

    write("fuzz_reply_handlers", "boot-start", reply_seed(
        "DeviceCommand", 0xF3, [("DeviceCommand", 0x00), ("ConfirmMode", 2)], window, [1, 1, 1], image(),
        [reply_round(frame([0xFA, 0x00, 0x00]), 4), reply_round(frame([0x6A, 0x00, 0x00]))]))

    boot_payload = bytearray(56)
    boot_payload[0:4] = bytes([0x05, 0x01, 0x02, 0x18])
    boot_payload[16], boot_payload[18], boot_payload[20], boot_payload[22] = 0xDE, 0xAD, 0xBE, 0xEF
    boot_payload[28:56] = info_block(b"Boot")[12:40]
    boot_identify = frame([0xF0, 0x00] + list(boot_payload))
    write("fuzz_reply_handlers", "confirm-boot", reply_seed(
        "ConfirmMode", 0, [("ReadInfo", 0), ("ClosePort", 0)], window, [1, 1, 1], image(),
        [reply_round(boot_identify, 59)]))

    write("fuzz_reply_handlers", "probe-two-ports", reply_seed(
        "ProbePorts", 1, [("ShowPorts", 0)], window, [2, 2, 0], image(),
        [reply_round(identify, 43), reply_round(boot_identify, 59)]))


# ----------------------------------------------------------------- text forms

def text_seed(key_index, speed_index, key_text, speed_line, img=b""):
    return bytes([key_index & 0xFF, speed_index & 0xFF]) + key_text + b"\n" + speed_line + b"\n" + img


def text_seeds():
    write("fuzz_text_forms", "erased-key", text_seed(0, 0, b"FFFFFFFFFFFFFFFF", b"1. 008E - 2400"))
    write("fuzz_text_forms", "last-entries", text_seed(7, 7, b"0123456789abcdef", b"8. BAFD - 115200",
                                                  image(mode=3, key=7, speed=7, fill=5)))
    write("fuzz_text_forms", "short-and-bad", text_seed(3, 2, b"1G2", b"3. 00 - x", image(fill=11)))
    write("fuzz_text_forms", "out-of-range", text_seed(-1, 8, b"A", b"9. ZZZZ - 6553599", image(200, 255, 9, 0xFF, 13)))
    write("fuzz_text_forms", "rate-2450", text_seed(4, 1, b"00000000000000001", b"2. 0102 - 2450"))


def main():
    config_seeds()
    reply_seeds()
    text_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
