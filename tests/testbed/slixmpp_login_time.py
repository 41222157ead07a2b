#!/usr/bin/python3
"""Reference for the login benchmark: the time from the TCP connection to the
established session for slixmpp (Debian's python3-slixmpp) against the test
bed's Prosody, with SASL PLAIN as our client does (slixmpp would pick
SCRAM). Usage: slixmpp_login_time.py <prosody.env> [count]"""
import asyncio
import logging
import ssl
import statistics
import sys
import time

import slixmpp

from testbed_env import read_env


class Client(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca_file):
        super().__init__(jid, password, sasl_mech="PLAIN")
        self.ssl_context = ssl.create_default_context(cafile=ca_file)
        self.connected_at = None
        self.opened_at = None
        self.add_event_handler("connected", self.on_connected)
        self.add_event_handler("session_bind", self.on_bound)
        self.add_event_handler("session_start", self.on_session)

    def on_connected(self, _):
        self.connected_at = time.perf_counter()

    def on_bound(self, _):
        pass

    def on_session(self, _):
        self.opened_at = time.perf_counter()
        self.disconnect()


def main():
    # Tasks that slixmpp leaves behind at each disconnect are no news.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    env = read_env(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    spans = []
    for _ in range(count):
        client = Client(env["ALICE_JID"] + "/ref", env["ALICE_PASSWORD"], env["PROSODY_CA_FILE"])
        # No roster request at session start: only the login itself is timed.
        client.connect((env["PROSODY_HOST"], int(env["PROSODY_PORT"])))
        client.loop.run_until_complete(asyncio.wait_for(client.disconnected, 20))
        if client.opened_at is None:
            print("login failed", file=sys.stderr)
            return 1
        spans.append((client.opened_at - client.connected_at) * 1000)
    print("slixmpp connect->session: median %.2f ms, mean %.2f ms over %d"
          % (statistics.median(spans), statistics.mean(spans), count))
    return 0


if __name__ == "__main__":
    sys.exit(main())
