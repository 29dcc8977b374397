#!/usr/bin/python3
# Sends the access units of a file over RTP with GStreamer's H.264 payloader, each unit as one
# buffer (alignment=au), so that every NAL unit of a unit gets the unit's timestamp and the
# last one the marker, whatever NAL units it holds. The file is a run of units, each preceded
# by its length (4 bytes, big-endian).
# Usage: gst_au_sender.py FILE PORT [MTU]
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

FRAME_NS = Gst.SECOND // 25


def units(path):
    data = open(path, "rb").read()
    at = 0
    while at + 4 <= len(data):
        (n,) = struct.unpack(">I", data[at:at + 4])
        yield data[at + 4:at + 4 + n]
        at += 4 + n


def main():
    path, port = sys.argv[1], int(sys.argv[2])
    mtu = int(sys.argv[3]) if len(sys.argv) > 3 else 1400
    Gst.init(None)
    pipe = Gst.parse_launch(
        "appsrc name=src format=time caps=video/x-h264,stream-format=byte-stream,alignment=au,framerate=25/1 "
        f"! rtph264pay pt=96 mtu={mtu} ! udpsink host=127.0.0.1 port={port} sync=false")
    src = pipe.get_by_name("src")
    pipe.set_state(Gst.State.PLAYING)
    for i, unit in enumerate(units(path)):
        buf = Gst.Buffer.new_wrapped(unit)
        buf.pts = buf.dts = i * FRAME_NS
        buf.duration = FRAME_NS
        src.emit("push-buffer", buf)
    src.emit("end-of-stream")
    msg = pipe.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipe.set_state(Gst.State.NULL)
    if not msg or msg.type != Gst.MessageType.EOS:
        sys.exit("gst_au_sender: " + (msg.parse_error()[0].message if msg else "no end of stream"))


if __name__ == "__main__":
    main()
