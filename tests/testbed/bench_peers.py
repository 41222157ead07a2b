#!/usr/bin/python3
"""Signs in the roster benchmark's online contacts (seed_bench.py) as
scripted resources, each with an available presence, prints "READY <n>"
once all are in, and signs them out when its standard input closes.
With --ping the first of them pings each resource of the account "bench"
as soon as its available presence comes (so the ping reaches that client
right behind the contacts' presences that the server sends it at its first
presence) and prints "PONG <full JID>" when the answer arrives ("NOPONG
<full JID>" for an error or no answer within 60 s).

  bench_peers.py <prosody.env> [--ping]"""
import asyncio
import logging
import ssl
import sys
import xml.etree.ElementTree as ET

import slixmpp

from testbed_env import read_env


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca_file, ready, ping_bare=None):
        super().__init__(jid, password, sasl_mech="PLAIN")
        self.ssl_context = ssl.create_default_context(cafile=ca_file)
        self.ready = ready
        self.ping_bare = ping_bare
        self.pinged = set()
        self.add_event_handler("session_start", self.start)
        if ping_bare:
            self.add_event_handler("presence_available", self.on_available)
            self.add_event_handler("presence_unavailable", self.on_unavailable)

    async def start(self, _):
        self.send_presence(pstatus="scripted")
        if not self.ready.done():
            self.ready.set_result(True)

    def on_available(self, presence):
        who = presence["from"]
        if who.bare != self.ping_bare or who.full in self.pinged:
            return
        self.pinged.add(who.full)
        iq = self.make_iq_get(ito=who.full)
        iq.append(ET.Element("{urn:xmpp:ping}ping"))
        asyncio.ensure_future(self.ping(iq, who.full))

    def on_unavailable(self, presence):
        # The resource may sign in again under the same name.
        self.pinged.discard(presence["from"].full)

    async def ping(self, iq, full):
        try:
            await iq.send(timeout=60)
            print("PONG %s" % full, flush=True)
        except (slixmpp.exceptions.IqError, slixmpp.exceptions.IqTimeout):
            print("NOPONG %s" % full, flush=True)


async def run(env, ping):
    domain, port = env["PROSODY_DOMAIN"], int(env["PROSODY_PORT"])
    count = int(env["BENCH_ONLINE"])
    bench = env.get("BENCH_JID", "bench@" + domain)
    peers = []
    loop = asyncio.get_event_loop()
    # A few at a time: the server hashes each password.
    for start in range(0, count, 20):
        batch = []
        for i in range(start, min(count, start + 20)):
            ready = loop.create_future()
            pinger = ping and i == 0
            peer = Peer("bc%04d@%s/peer" % (i, domain), env["BENCH_PEER_PASSWORD"],
                        env["PROSODY_CA_FILE"], ready, bench if pinger else None)
            peer.connect(address=("127.0.0.1", port), force_starttls=True)
            peers.append(peer)
            batch.append(ready)
        await asyncio.wait_for(asyncio.gather(*batch), 120)
    print("READY %d" % len(peers), flush=True)
    closed = loop.create_future()
    loop.add_reader(sys.stdin.fileno(),
                    lambda: closed.done() or sys.stdin.buffer.read1(4096) or closed.set_result(1))
    await closed
    for peer in peers:
        peer.disconnect()
    await asyncio.sleep(0)


def main():
    logging.basicConfig(level=logging.ERROR)
    asyncio.get_event_loop().run_until_complete(
        run(read_env(sys.argv[1]), "--ping" in sys.argv[2:]))


if __name__ == "__main__":
    main()
