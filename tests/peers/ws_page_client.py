#!/usr/bin/python3
"""A page's side of the Corvex WebSocket, driven by the tests.

    ws_page_client.py PORT SCENARIO

Each scenario connects to ws://127.0.0.1:PORT, checks what the server answers and exits 0
when everything matched; a mismatch prints what differed and exits 1.
"""
import asyncio
import base64
import json
import os
import socket
import sys

import websockets

PORT = int(sys.argv[1])
URL = f"ws://127.0.0.1:{PORT}/"
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


async def request(ws, obj):
    await ws.send(obj if isinstance(obj, str) else json.dumps(obj))
    return json.loads(await asyncio.wait_for(ws.recv(), 10))


async def init(ws, seq=1):
    reply = await request(ws, {"seq": seq, "cmd": "Quenta_Init", "data": {"strServerIP": "127.0.0.1"}})
    return reply


async def scenario_commands():
    async with websockets.connect(URL) as ws:
        reply = await init(ws)
        check("init code", reply["code"], 0)
        uuid = reply["data"]["uuid"]
        check("uuid form", len(uuid) == 16 and all(c in "0123456789abcdef" for c in uuid), True)
        other = (await init(ws, 2))["data"]["uuid"]
        check("uuids differ", uuid != other, True)
        cases = [
            # (request, expected reply)
            ({"seq": 3, "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "seq": 3, "code": 0}),
            ({"seq": 4294967295, "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "seq": 4294967295, "code": 0}),
            # a seq outside 32 unsigned bits or not whole is refused, not wrapped
            ({"seq": -1, "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "code": 2}),
            ({"seq": 4294967301, "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "code": 2}),
            ({"seq": 5.5, "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "code": 2}),
            ({"seq": 6, "cmd": "Quenta_Nothing", "data": {}}, {"type": 0, "seq": 6, "code": 2}),
            ({"seq": 7, "cmd": "Quenta_Noop"}, {"type": 0, "code": 2}),
            ({"seq": 8, "cmd": 5, "data": {}}, {"type": 0, "code": 2}),
            ({"seq": "9", "cmd": "Quenta_Noop", "data": {}}, {"type": 0, "code": 2}),
            ({"seq": 10, "cmd": "Quenta_Noop", "data": []}, {"type": 0, "code": 2}),
            ({"seq": 11, "cmd": "Quenta_Noop", "data": {"uuid": 12}}, {"type": 0, "code": 2}),
            ({"seq": 12, "cmd": "Quenta_Noop", "data": {"uuid": "ffffffffffffffff"}}, {"type": 0, "code": 2}),
            ("not json", {"type": 0, "code": 2}),
            # a W command without its window, with a window but a missing or mistyped key
            ({"seq": 13, "cmd": "Quenta_ResizeWnd", "data": {"lLeft": 0, "lTop": 0, "lWidth": 1, "lHeight": 1}},
             {"type": 0, "seq": 13, "code": 2}),
            ({"seq": 14, "cmd": "Quenta_ResizeWnd", "data": {"uuid": uuid, "lLeft": 0, "lTop": 0, "lWidth": 1}},
             {"type": 0, "seq": 14, "code": 2}),
            ({"seq": 15, "cmd": "Quenta_ShowWnd", "data": {"uuid": uuid, "lShow": "1"}},
             {"type": 0, "seq": 15, "code": 2}),
            # a P command with a pane index the window does not have
            ({"seq": 16, "cmd": "Quenta_CloseStream", "data": {"uuid": uuid, "lResId": 0}},
             {"type": 0, "seq": 16, "code": 2}),
            ({"seq": 28, "cmd": "Quenta_CloseFile", "data": {"uuid": uuid}}, {"type": 0, "seq": 28, "code": 523}),
            ({"seq": 29, "cmd": "Quenta_SetNVRLoginId", "data": {"uuid": uuid, "strLoginID": "42"}},
             {"type": 0, "seq": 29, "code": 0}),
            ({"seq": 18, "cmd": "Quenta_WriteWebLog", "data": {"strLog": "hello from the page"}},
             {"type": 0, "seq": 18, "code": 0}),
        ]
        for req, want in cases:
            check(f"reply to {req}", await request(ws, req), want)
        version = await request(ws, {"seq": 19, "cmd": "Quenta_GetVersion", "data": {}})
        check("version reply has data", "strVersion" in version.get("data", {}), True)
        config = await request(ws, {"seq": 20, "cmd": "Quenta_ConfigToJson", "data": {}})
        check("configuration comes back", "fluency" in config.get("data", {}), True)
        mic = await request(ws, {"seq": 21, "cmd": "Quenta_GetMicDevNum", "data": {}})
        check("mic count", isinstance(mic.get("data", {}).get("lDevsNum"), int), True)
        # four windows at most per connection
        await init(ws, 22)
        await init(ws, 23)
        check("fifth init", (await init(ws, 24))["code"], 1)
        # destroying one frees its place
        check("destroy", (await request(ws, {"seq": 25, "cmd": "Quenta_DestroyDlg", "data": {"uuid": uuid}}))["code"], 0)
        check("destroyed uuid", (await request(ws, {"seq": 26, "cmd": "Quenta_Noop", "data": {"uuid": uuid}}))["code"], 2)
        check("init after destroy", (await init(ws, 27))["code"], 0)
    # a uuid of another connection is not this connection's
    async with websockets.connect(URL) as ws2:
        check("foreign uuid", (await request(ws2, {"seq": 1, "cmd": "Quenta_Noop", "data": {"uuid": other}}))["code"], 2)


async def scenario_frames():
    async with websockets.connect(URL) as ws:
        # a fragmented message is dispatched once
        async def parts():
            yield '{"seq": 1, "cmd": '
            yield '"Quenta_Noop", '
            yield '"data": {}}'
        await ws.send(parts())
        check("fragmented", json.loads(await ws.recv()), {"type": 0, "seq": 1, "code": 0})
        # a message of 100 KiB (64-bit length form) is read whole
        big = json.dumps({"seq": 2, "cmd": "Quenta_WriteWebLog", "data": {"strLog": "x" * 100000}})
        check("big message", await request(ws, big), {"type": 0, "seq": 2, "code": 0})
        pong = await ws.ping(b"are you there")
        await asyncio.wait_for(pong, 5)
        await ws.close(code=1000)
        check("close code echoed", ws.close_code, 1000)


async def scenario_limit():
    conns = []
    for _ in range(32):
        conns.append(await websockets.connect(URL))
    for i, ws in enumerate(conns):
        check(f"connection {i}", (await request(ws, {"seq": i, "cmd": "Quenta_Noop", "data": {}}))["code"], 0)
    # the 33rd is closed before the upgrade: its opening handshake gets no answer
    refused = False
    try:
        extra = await asyncio.wait_for(websockets.connect(URL), 10)
        await extra.close()
    except (websockets.InvalidHandshake, ConnectionError):
        refused = True
    check("33rd refused before the upgrade", refused, True)
    await conns[0].close()
    # a place is free again once the server has seen the close, however long that takes here
    loop = asyncio.get_running_loop()
    deadline = loop.time() + 20
    while True:
        try:
            ws = await asyncio.wait_for(websockets.connect(URL), 10)
            break
        except (websockets.InvalidHandshake, ConnectionError):
            if loop.time() > deadline:
                raise
            await asyncio.sleep(0.05)
    try:
        check("after a close", (await request(ws, {"seq": 1, "cmd": "Quenta_Noop", "data": {}}))["code"], 0)
    finally:
        await ws.close()
    for ws in conns[1:]:
        await ws.close()


async def scenario_origin():
    for origin, allowed in [("http://192.168.1.5:8080", True), ("http://127.0.0.1:3000", True),
                            ("http://evil.example.com", False), ("null", False)]:
        try:
            async with websockets.connect(URL, origin=origin) as ws:
                ok = (await request(ws, {"seq": 1, "cmd": "Quenta_Noop", "data": {}}))["code"] == 0
        except websockets.InvalidStatusCode as e:
            ok = False
            check(f"status for {origin}", e.status_code, 403)
        check(f"origin {origin}", ok, allowed)


def still_open(sock):
    # True while the server has neither closed nor answered the socket.
    sock.setblocking(False)
    try:
        sock.recv(1)
        return False  # closed, or sent something
    except BlockingIOError:
        return True
    except OSError:
        return False


def scenario_slow_client():
    # Six clients connect and say nothing; the server gives each a minute for its handshake.
    # The next page is served while all six still wait within their own deadlines, so no
    # handshake waited for another.
    silent = [socket.create_connection(("127.0.0.1", PORT)) for _ in range(6)]
    async def next_one():
        async with websockets.connect(URL) as ws:
            check("after six silent clients", (await request(ws, {"seq": 1, "cmd": "Quenta_Noop", "data": {}}))["code"], 0)
    asyncio.run(asyncio.wait_for(next_one(), 15))
    check("silent clients still within their deadline", [still_open(s) for s in silent], [True] * 6)
    for s in silent:
        s.close()


def raw_frame(op, payload, rsv=0):
    # A masked client frame; rsv sets the reserved bits (0x70).
    head = bytes([0x80 | rsv | op])
    n = len(payload)
    if n <= 125:
        head += bytes([0x80 | n])
    else:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    key = os.urandom(4)
    return head + key + bytes(b ^ key[i % 4] for i, b in enumerate(payload))


def raw_connect(rcvbuf=None):
    sock = socket.socket()
    if rcvbuf:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    sock.connect(("127.0.0.1", PORT))
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    answer = b""
    while b"\r\n\r\n" not in answer:
        answer += sock.recv(1)
    check("upgraded", answer.startswith(b"HTTP/1.1 101"), True)
    return sock


def read_until_closed(sock, limit=30):
    # Every frame the server sends until it closes the connection: [(opcode, payload)].
    sock.settimeout(limit)
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    frames, pos = [], 0
    while pos + 2 <= len(data):
        op, n, pos = data[pos] & 0x0F, data[pos + 1] & 0x7F, pos + 2
        if n == 126:
            n, pos = int.from_bytes(data[pos:pos + 2], "big"), pos + 2
        elif n == 127:
            n, pos = int.from_bytes(data[pos:pos + 8], "big"), pos + 8
        frames.append((op, data[pos:pos + n]))
        pos += n
    return frames


def scenario_close_rules():
    noop = json.dumps({"seq": 1, "cmd": "Quenta_Noop", "data": {}}).encode()
    code = lambda c: c.to_bytes(2, "big")
    cases = [
        # (what, bytes sent in one write, close code the server must send)
        ("text after a close", raw_frame(8, code(1000)) + raw_frame(1, noop), code(1000)),
        ("invalid UTF-8", raw_frame(1, b'{"seq": 1, "cmd": "Quenta_Noop", "data": {"x": "\xff"}}'), code(1007)),
        ("reserved bits", raw_frame(1, noop, rsv=0x40), code(1002)),
        ("close code 999", raw_frame(8, code(999)), code(1002)),
        ("close code 1005", raw_frame(8, code(1005)), code(1002)),
        ("one-byte close body", raw_frame(8, b"\x03"), code(1002)),
    ]
    for what, data, want in cases:
        sock = raw_connect()
        sock.sendall(data)
        frames = read_until_closed(sock)
        check(f"{what}: no reply", [f for f in frames if f[0] == 1], [])
        check(f"{what}: close", [f[1][:2] for f in frames if f[0] == 8], [want])
        sock.close()


async def scenario_hold():
    # Initialise, say so, then stay until the server ends the connection.
    async with websockets.connect(URL) as ws:
        check("init", (await init(ws))["code"], 0)
        print("ready", flush=True)
        try:
            await asyncio.wait_for(ws.recv(), 30)
            failures.append("the server sent something instead of closing")
        except websockets.ConnectionClosed:
            pass


async def scenario_nobrowser():
    # Without a browser window whose title holds the uuid, the window cannot be made and goes.
    async with websockets.connect(URL) as ws:
        uuid = (await init(ws))["data"]["uuid"]
        create = {"seq": 2, "cmd": "Quenta_CreateDlg",
                  "data": {"uuid": uuid, "strClassSpace": "chrome", "strVersion": "120.0.1", "lLeft": 0, "lTop": 0,
                           "lWidth": 640, "lHeight": 480, "lFocusColor": 255, "lUnfocusColor": 0,
                           "lBackground": 0, "lMaxPlays": 4}}
        check("create without a browser", await request(ws, create), {"type": 0, "seq": 2, "code": 2})
        check("window gone", (await request(ws, {"seq": 3, "cmd": "Quenta_Noop", "data": {"uuid": uuid}}))["code"], 2)


async def scenario_window():
    # WINDOW GOFILE URL: initialise and say "uuid <uuid>", wait for the test to make a browser
    # window with that title (it creates GOFILE), make the player window, play the stream in
    # pane 0, say "playing", then stay until the server ends the connection.
    go_file, url = sys.argv[3], sys.argv[4]
    async with websockets.connect(URL) as ws:
        uuid = (await init(ws))["data"]["uuid"]
        print("uuid", uuid, flush=True)
        for _ in range(200):
            if os.path.exists(go_file):
                break
            await asyncio.sleep(0.05)
        create = {"seq": 2, "cmd": "Quenta_CreateDlg",
                  "data": {"uuid": uuid, "strClassSpace": "chrome", "strVersion": "120.0.1", "lLeft": 0, "lTop": 0,
                           "lWidth": 640, "lHeight": 480, "lFocusColor": 255, "lUnfocusColor": 0,
                           "lBackground": 0, "lMaxPlays": 4}}
        check("create", (await request(ws, create))["code"], 0)
        alloc = {"seq": 3, "cmd": "Quenta_AllocResource", "data": {"uuid": uuid, "lResId": 0, "lGetLocalPort": 0}}
        check("alloc", (await request(ws, alloc))["code"], 0)
        open_ = {"seq": 4, "cmd": "Quenta_OpenRtspStream",
                 "data": {"uuid": uuid, "lResId": 0, "strUrl": base64.b64encode(url.encode()).decode(),
                          "lTransProtl": 1, "lStartTime": 0, "lEndTime": 0, "lPlayType": 0, "lSpeed": 9}}
        check("open", (await request(ws, open_))["code"], 0)
        # The pane's picture size arrives as event 3 with code 690.
        while True:
            msg = json.loads(await asyncio.wait_for(ws.recv(), 15))
            if msg.get("type") == 1 and msg["msg"].get("info", {}).get("lErrCode") == 690:
                break
        print("playing", flush=True)
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 30)  # events until the server ends the connection
        except websockets.ConnectionClosed:
            pass


async def scenario_relay():
    # RELAY ORIGIN: the test is the page. Each line read from stdin is sent as one text message
    # and each message received is printed on one line; "open" once connected, "closed" when
    # the server ends the connection. An empty line, "close" or the end of stdin closes it.
    loop = asyncio.get_running_loop()
    async with websockets.connect(URL, origin=sys.argv[3], max_size=None) as ws:
        print("open", flush=True)

        async def received():
            try:
                async for msg in ws:
                    print(msg, flush=True)
            except websockets.ConnectionClosed:
                pass
            print("closed", flush=True)

        printer = asyncio.ensure_future(received())
        while True:
            line = (await loop.run_in_executor(None, sys.stdin.readline)).strip()
            if not line or line == "close":
                break
            await ws.send(line)
        await ws.close()
        await printer


PLAIN = {"slow": scenario_slow_client, "close_rules": scenario_close_rules}

SCENARIOS = {
    "relay": scenario_relay,
    "hold": scenario_hold,
    "window": scenario_window,
    "nobrowser": scenario_nobrowser,
    "commands": scenario_commands,
    "frames": scenario_frames,
    "limit": scenario_limit,
    "origin": scenario_origin,
}

if __name__ == "__main__":
    name = sys.argv[2]
    if name in PLAIN:
        PLAIN[name]()
    else:
        asyncio.run(SCENARIOS[name]())
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)
