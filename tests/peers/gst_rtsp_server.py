#!/usr/bin/python3
"""GStreamer's RTSP server on 127.0.0.1 for the RTSP library's tests.

Prints "PORT <n>" once it listens (on a port the system chose), "TEARDOWN" and "OPTIONS"
for those requests of a client, "RANGE <value>" for the Range header of every reply it sends,
and "EXPIRED" when it drops a session whose time-out ran out; then serves until it is
terminated.

  gst_rtsp_server.py [--media h264pcmu|h265aac|jpeg|file] [--file CLIP.mp4]
                     [--auth none|digest|basic] [--user U] [--password P] [--max-sessions N]
                     [--session-timeout S] [--mtu BYTES] [--size WxH]

--session-timeout gives every session that time-out (announced as "Session: id;timeout=S")
and drops silent sessions once a second, as a server under load does; --mtu sets the
payloaders' packet size (over TCP a key frame then comes in few large packets).

--size sets the picture size of the live media (320x240 by default).
--media file serves a recorded MP4 clip (H.264 video, AAC audio) that can be paused; its
parameter sets go with every key frame, as a recorder sends them.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

LAUNCH = {
    "h264pcmu": (
        "( videotestsrc is-live=1 ! video/x-raw,width={w},height={h},framerate=25/1 "
        "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
        "! rtph264pay name=pay0 pt=96 "
        "audiotestsrc is-live=1 ! audio/x-raw,rate=8000,channels=1 ! mulawenc "
        "! rtppcmupay name=pay1 )"
    ),
    "h265aac": (
        "( videotestsrc is-live=1 ! video/x-raw,width={w},height={h},framerate=25/1 "
        "! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 "
        "! rtph265pay name=pay0 pt=96 "
        "audiotestsrc is-live=1 ! audio/x-raw,rate=16000,channels=1 ! avenc_aac "
        "! rtpmp4gpay name=pay1 pt=97 )"
    ),
    "jpeg": (
        "( videotestsrc is-live=1 ! video/x-raw,format=I420,width={w},height={h},framerate=10/1 "
        "! jpegenc ! rtpjpegpay name=pay0 )"
    ),
}

# A recorded clip: not live, so PAUSE holds its position.
FILE_LAUNCH = (
    "( filesrc location=\"%s\" ! qtdemux name=d "
    "d.video_0 ! queue ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1 "
    "d.audio_0 ! queue ! aacparse ! rtpmp4gpay name=pay1 pt=97 )"
)


def say(text):
    print(text, flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--media", default="h264pcmu", choices=sorted(LAUNCH) + ["file"])
    ap.add_argument("--file", default="")
    ap.add_argument("--auth", default="none", choices=["none", "digest", "basic"])
    ap.add_argument("--user", default="admin")
    ap.add_argument("--password", default="admin")
    ap.add_argument("--max-sessions", type=int, default=0)
    ap.add_argument("--session-timeout", type=int, default=0)
    ap.add_argument("--mtu", type=int, default=0)
    ap.add_argument("--size", default="320x240")
    args = ap.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    if args.max_sessions:
        server.get_session_pool().set_max_sessions(args.max_sessions)

    factory = GstRtspServer.RTSPMediaFactory()
    if args.media == "file":
        path = args.file.replace("\\", "\\\\").replace('"', '\\"')
        launch = FILE_LAUNCH % path
    else:
        width, height = (int(v) for v in args.size.split("x"))
        launch = LAUNCH[args.media].format(w=width, h=height)
    if args.mtu:
        for pay in ("pay0", "pay1"):
            launch = launch.replace("name=%s " % pay, "name=%s mtu=%d " % (pay, args.mtu))
    factory.set_launch(launch)
    factory.set_shared(True)

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        if args.auth == "digest":
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        else:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        server.set_auth(auth)
        perms = GstRtspServer.RTSPPermissions()
        perms.add_permission_for_role("user", "media.factory.access", True)
        perms.add_permission_for_role("user", "media.factory.construct", True)
        factory.set_permissions(perms)

    server.get_mount_points().add_factory("/test", factory)

    def on_send(_client, _session, message):
        if message.get_type() != GstRtsp.RTSPMsgType.RESPONSE:
            return
        res, value = message.get_header(GstRtsp.RTSPHeaderField.RANGE, 0)
        if res == GstRtsp.RTSPResult.OK:
            say("RANGE %s" % value)

    def on_session(_client, session):
        if args.session_timeout:
            session.set_timeout(args.session_timeout)

    def on_client(_server, client):
        client.connect("teardown-request", lambda *_: say("TEARDOWN"))
        client.connect("send-message", on_send)
        client.connect("new-session", on_session)
        client.connect("options-request", lambda *_: say("OPTIONS"))

    server.connect("client-connected", on_client)
    pool = server.get_session_pool()

    def cleanup():
        if pool.cleanup() > 0:
            say("EXPIRED")
        return True

    if args.session_timeout:
        GLib.timeout_add_seconds(1, cleanup)
    if server.attach(None) == 0:
        sys.exit("cannot listen")
    say("PORT %d" % server.get_bound_port())

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
