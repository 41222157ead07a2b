#!/usr/bin/python3
"""A local automation client of the test code: connects to the automation
server on 127.0.0.1 and plays one of the clients the tests need.

  automation_client.py PORT [options] [WRITE ...]

Each WRITE is sent as one write (a Python escape like \\n is kept as
written; "@big:N" is a "tovo" document of N bytes, "@open:N" N bytes of
one whose root never closes), with --gap ms between
writes. Then, with --replies N, it reads N replies (each ends with a zero
byte) and prints each as "REPLY <text>" on one line (newlines as \\n);
with --hold ms it stays connected that long before closing. With --flood
DOC it writes DOC over and over without ever reading, until the server
closes the connection or 60 s pass. It prints "CONNECTED", then for each
outcome one line: "CLOSED" when the server closed the connection (what it
wrote until then follows as "SENT <bytes>"), "OPEN" when it was still open
at the end. Bounds: replies of 8 MiB, 60 s in all."""
import argparse
import select
import socket
import sys
import time


def big_document(size):
    head, tail = b"<tovo><open-chat-sessions/><!--", b"--></tovo>"
    return head + b"x" * max(0, size - len(head) - len(tail)) + tail


def closed_by_server(sock, wait):
    """True when the server has closed the connection within |wait| s."""
    readable, _, _ = select.select([sock], [], [], wait)
    if not readable:
        return False
    try:
        return sock.recv(65536, socket.MSG_PEEK) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("writes", nargs="*")
    parser.add_argument("--gap", type=int, default=100)
    parser.add_argument("--replies", type=int, default=0)
    parser.add_argument("--hold", type=int, default=0)
    parser.add_argument("--flood", default="")
    args = parser.parse_intermixed_args()
    deadline = time.monotonic() + 60
    sock = socket.create_connection(("127.0.0.1", args.port), timeout=10)
    print("CONNECTED", flush=True)
    try:
        for i, write in enumerate(args.writes):
            if i:
                time.sleep(args.gap / 1000.0)
            if write.startswith("@big:"):
                data = big_document(int(write[5:]))
            elif write.startswith("@open:"):
                data = (b"<tovo>" + b"x" * int(write[6:]))[:int(write[6:])]
            else:
                data = write.encode().decode("unicode_escape").encode("latin-1")
            sock.sendall(data)
        if args.flood:
            sock.setblocking(False)
            sent = 0
            data = args.flood.encode()
            pending = b""
            reset = False
            while time.monotonic() < deadline:
                if not pending:
                    pending = data
                try:
                    n = sock.send(pending)
                    sent += n
                    pending = pending[n:]
                except BlockingIOError:
                    if closed_by_server(sock, 0.05):
                        break
                    continue
                except (ConnectionResetError, BrokenPipeError):
                    reset = True
                    break
            # The replies it never read fill its buffer: only a reset, or
            # an end of stream seen through them, says the server closed.
            print("CLOSED" if reset or closed_by_server(sock, 5) else "OPEN", flush=True)
            print("SENT %d" % sent, flush=True)
            return
        buffer = b""
        replies = 0
        while replies < args.replies and time.monotonic() < deadline:
            sock.settimeout(max(0.1, deadline - time.monotonic()))
            chunk = sock.recv(65536)
            if not chunk:
                break
            buffer += chunk
            if len(buffer) > 8 * 1024 * 1024:
                print("ERROR reply longer than 8 MiB", flush=True)
                return
            while b"\0" in buffer and replies < args.replies:
                reply, _, buffer = buffer.partition(b"\0")
                print("REPLY " + reply.decode("utf-8", "replace").replace("\n", "\\n"), flush=True)
                replies += 1
        if buffer:
            print("EXTRA %d" % len(buffer), flush=True)
        print("CLOSED" if closed_by_server(sock, args.hold / 1000.0) else "OPEN", flush=True)
    finally:
        sock.close()


if __name__ == "__main__":
    sys.exit(main())
