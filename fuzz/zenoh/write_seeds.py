#!/usr/bin/env python3
"""Writes the seed corpora of the two Zenoh fuzz targets from the captured
wire vectors (the shared zenoh/vectors folder beside the repository, or the
folder given as the first argument).

  corpus/batch      one batch body per captured batch (length prefix removed),
                    the lone network message of each single-message frame,
                    the scouting datagrams and the attachment payloads
  corpus/transport  the transport target's input: one byte of link settings
                    (patch 1, 28-bit sequence numbers) followed by length-prefixed
                    batches - each captured batch alone, and each file's batches
                    in one direction as one stream (sequence numbers rising)
"""
import pathlib
import re
import sys

HERE = pathlib.Path(__file__).resolve().parent
VECTORS = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else HERE.parents[1].parent / "shared" / "zenoh" / "vectors"
# Larger than a fuzz input should be; fragments.hex covers reassembly.
SKIPPED = {"fragments_65535.hex"}
LINK_SETTINGS = bytes([(2 << 1) | 1])  # resolution 2 (28-bit SNs) << 1 | patch 1
FRAME_ID = 0x05


def vectors(path):
    """(name, direction, bytes) of each vector in a .hex file."""
    name, direction, hexed = None, "", []
    out = []
    for line in path.read_text().splitlines():
        if line.startswith("# ----"):
            if name and hexed:
                out.append((name, direction, bytes.fromhex("".join(hexed))))
            name, direction, hexed = line[6:].strip(), "", []
        elif line.startswith("#"):
            if "device -> client" in line:
                direction = "s2c"
            elif "client -> device" in line:
                direction = "c2s"
        elif line.strip() and name:
            hexed.append(line.strip())
    if name and hexed:
        out.append((name, direction, bytes.fromhex("".join(hexed))))
    return out


def safe(text):
    text = text.split("(")[0]  # attachment vectors end with a note in parentheses
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", text).strip("_")


def lone_network_message(body):
    """The network message of a frame without extensions, or None."""
    if not body or (body[0] & 0x1F) != FRAME_ID or body[0] & 0x80:
        return None
    i = 1
    while i < len(body) and body[i] & 0x80:  # the sequence number (VLE)
        i += 1
    return body[i + 1:] or None


def main():
    batch = HERE / "corpus" / "batch"
    transport = HERE / "corpus" / "transport"
    for folder in (batch, transport):
        folder.mkdir(parents=True, exist_ok=True)
        for old in folder.iterdir():
            old.unlink()
    for path in sorted(VECTORS.glob("*.hex")):
        if path.name in SKIPPED:
            continue
        stem = path.stem
        prefixed = stem not in ("scouting", "attachment")
        streams = {}
        for name, direction, data in vectors(path):
            label = f"{stem}_{safe(name)}"
            if not prefixed:
                (batch / label).write_bytes(data)
                continue
            body = data[2:]
            (batch / label).write_bytes(body)
            message = lone_network_message(body)
            if message:
                (batch / f"net_{label}").write_bytes(message)
            (transport / label).write_bytes(LINK_SETTINGS + data)
            streams.setdefault(direction, bytearray()).extend(data)
        for direction, data in streams.items():
            (transport / f"stream_{stem}_{direction or 'both'}").write_bytes(LINK_SETTINGS + bytes(data))


if __name__ == "__main__":
    main()
