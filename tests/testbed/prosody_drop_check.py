#!/usr/bin/env python3
"""Checks that the test bed's Prosody survives clients that drop TCP after
their last stanzas without TLS's close_notify: each of a few clients signs
in as drop, sends its unavailable presence and the stream's end, and closes
the socket at once, so that the server reads the stanzas together with the
end of the connection. Answers written at once to such a connection once
made the server retry a write forever at full CPU; a sign-in after the drops
must still get through. Usage: prosody_drop_check.py <prosody.env>"""
import base64
import socket
import ssl
import sys

from testbed_env import read_env

DROPS = 3
STEP_S = 10  # Time for each step of a sign-in.


def read_until(sock, marker):
    data = b""
    while marker not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("the server closed before %r" % marker)
        data += chunk
    return data


def sign_in(env, resource):
    domain = env["PROSODY_DOMAIN"]
    header = ("<?xml version='1.0'?><stream:stream to='%s' xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>" % domain).encode()
    plain = socket.create_connection((env["PROSODY_HOST"], int(env["PROSODY_PORT"])), STEP_S)
    plain.settimeout(STEP_S)
    plain.sendall(header)
    read_until(plain, b"</stream:features>")
    plain.sendall(b"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
    read_until(plain, b"<proceed")
    context = ssl.create_default_context(cafile=env["PROSODY_CA_FILE"])
    tls = context.wrap_socket(plain, server_hostname=domain)
    tls.sendall(header)
    read_until(tls, b"</stream:features>")
    node = env["DROP_JID"].split("@")[0]
    token = base64.b64encode(b"\0" + node.encode() + b"\0" + env["DROP_PASSWORD"].encode())
    tls.sendall(b"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
                token + b"</auth>")
    if b"<success" not in read_until(tls, b"urn:ietf:params:xml:ns:xmpp-sasl"):
        raise ConnectionError("drop was refused")
    tls.sendall(header)
    read_until(tls, b"</stream:features>")
    tls.sendall(b"<iq type='set' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                b"<resource>" + resource.encode() + b"</resource></bind></iq>")
    read_until(tls, b"</iq>")
    return tls


def drop(env, n):
    tls = sign_in(env, "drop%d" % n)
    tls.sendall(b"<presence/>")
    read_until(tls, b"<presence")  # Its own presence: nothing else is unread.
    # Both stanzas and the FIN in one segment, so that the server reads them
    # in one pass; no close_notify.
    tls.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
    tls.sendall(b"<presence type='unavailable'/>")
    tls.sendall(b"</stream:stream>")
    socket.socket(fileno=tls.detach()).close()


def main():
    env = read_env(sys.argv[1])
    try:
        for n in range(DROPS):
            drop(env, n)
        after = sign_in(env, "after")
        after.sendall(b"<iq type='get' id='ping'><ping xmlns='urn:xmpp:ping'/></iq>")
        read_until(after, b"id='ping'")
        after.close()
    except (OSError, ConnectionError) as e:
        print("prosody test bed: a sign-in after %d dropped clients failed: %s" % (DROPS, e),
              file=sys.stderr)
        return 1
    print("prosody test bed: %d clients dropped after their last stanzas; signing in still works"
          % DROPS)
    return 0


if __name__ == "__main__":
    sys.exit(main())
