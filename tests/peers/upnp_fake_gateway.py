#!/usr/bin/python3
"""A scripted internet gateway for the UPnP tests: SSDP answers, a device description and the
WANIPConnection:1 SOAP actions, with the behaviours a real gateway shows rarely or late.

  upnp_fake_gateway.py ADDRESS HTTP_PORT MODE

MODE: normal, late (the SSDP answer comes 2.5 s after the search, within its MX of 3 s),
full (AddPortMapping answers error 501), noservice (the description has no WANIPConnection),
errors (GetExternalIPAddress answers an errorCode), printer-first (a device without the
service answers first, the gateway after it).
Prints "ready" once it listens and "soap ACTION BODY" (BODY as a JSON string) for every
action it is sent."""
import http.server
import json
import re
import socket
import struct
import sys
import threading

ADDR, PORT, MODE = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"
mappings = {}  # (protocol, external port) -> (client, internal port)
lock = threading.Lock()

GATEWAY_DESC = f"""<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>{SERVICE}</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>
<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>"""
PRINTER_DESC = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
<deviceType>urn:schemas-upnp-org:device:Printer:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:PrintBasic:1</serviceType>
<controlURL>/ctl/print</controlURL><SCPDURL>/print.xml</SCPDURL></service></serviceList>
</device></root>"""
SCPD = """<?xml version="1.0"?><scpd><serviceStateTable>
<stateVariable><name>RemoteHost</name><dataType>string</dataType></stateVariable>
<stateVariable><name>ExternalPort</name><dataType>ui2</dataType></stateVariable>
<stateVariable><name>PortMappingProtocol</name><dataType>string</dataType></stateVariable>
<stateVariable><name>InternalPort</name><dataType>ui2</dataType></stateVariable>
<stateVariable><name>InternalClient</name><dataType>string</dataType></stateVariable>
<stateVariable><name>PortMappingEnabled</name><dataType>boolean</dataType></stateVariable>
<stateVariable><name>PortMappingDescription</name><dataType>string</dataType></stateVariable>
<stateVariable><name>PortMappingLeaseDuration</name><dataType>ui4</dataType></stateVariable>
</serviceStateTable></scpd>"""


def envelope(inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/'
            'envelope/"><s:Body>' + inner + "</s:Body></s:Envelope>")


def fault(code):
    return envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError"
                    "</faultstring><detail><UPnPError><errorCode>%d</errorCode>"
                    "<errorDescription>scripted</errorDescription></UPnPError></detail>"
                    "</s:Fault>" % code)


def arg(body, name):
    m = re.search(r"<%s[^>]*>([^<]*)</%s>" % (name, name), body)
    return m.group(1) if m else ""


def answer(action, body):
    key = (arg(body, "NewProtocol"), arg(body, "NewExternalPort"))
    ok = '<u:%sResponse xmlns:u="%s">%%s</u:%sResponse>' % (action, SERVICE, action)
    if action == "GetExternalIPAddress":
        if MODE == "errors":
            return 500, fault(501)
        return 200, envelope(ok % "<NewExternalIPAddress>11.22.33.44</NewExternalIPAddress>")
    if action == "GetSpecificPortMappingEntry":
        with lock:
            entry = mappings.get(key)
        if not entry:
            return 500, fault(714)
        return 200, envelope(ok % ("<NewInternalPort>%s</NewInternalPort><NewInternalClient>%s"
                                   "</NewInternalClient><NewEnabled>1</NewEnabled>"
                                   "<NewPortMappingDescription>picu</NewPortMappingDescription>"
                                   "<NewLeaseDuration>0</NewLeaseDuration>" % (entry[1], entry[0])))
    if action == "AddPortMapping":
        if MODE == "full":
            return 500, fault(501)
        with lock:
            mappings[key] = (arg(body, "NewInternalClient"), arg(body, "NewInternalPort"))
        return 200, envelope(ok % "")
    if action == "DeletePortMapping":
        with lock:
            mappings.pop(key, None)
        return 200, envelope(ok % "")
    return 500, fault(401)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", 'text/xml; charset="utf-8"')
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = self.path.lstrip("/")
        pages = {"rootDesc.xml": PRINTER_DESC if MODE == "noservice" else GATEWAY_DESC,
                 "printer.xml": PRINTER_DESC, "WANIPCn.xml": SCPD}
        if path in pages:
            self.reply(200, pages[path])
        else:
            self.reply(404, "<html>not found</html>")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        print("soap", action, json.dumps(body), flush=True)
        self.reply(*answer(action, body))

    def log_message(self, *args):
        pass


def ssdp_answer(path):
    return ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: upnp:rootdevice\r\n"
            "LOCATION: http://%s:%d/%s\r\n\r\n" % (ADDR, PORT, path)).encode()


def ssdp_loop(sock):
    while True:
        data, peer = sock.recvfrom(2048)
        if not data.startswith(b"M-SEARCH"):
            continue
        print("search", peer[0], flush=True)
        if MODE == "late":
            threading.Timer(2.5, sock.sendto, (ssdp_answer("rootDesc.xml"), peer)).start()
            continue
        if MODE == "printer-first":
            sock.sendto(ssdp_answer("printer.xml"), peer)
        sock.sendto(ssdp_answer("rootDesc.xml"), peer)


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", 1900))
    mreq = struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(ADDR))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, mreq)
    server = http.server.ThreadingHTTPServer((ADDR, PORT), Handler)
    threading.Thread(target=ssdp_loop, args=(sock,), daemon=True).start()
    print("ready", flush=True)
    server.serve_forever()


main()
