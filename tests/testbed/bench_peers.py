#!/usr/bin/python3
"""Signs in the roster benchmark's online contacts (seed_bench.py) as
scripted resources, each with an available presence, prints "READY <n>"
once all are in, and signs them out when its standard input closes.

  bench_peers.py <prosody.env>"""
import asyncio
import logging
import ssl
import sys

import slixmpp

from testbed_env import read_env


class Peer(slixmpp.ClientXMPP):
    def __init__(self, jid, password, ca_file, ready):
        super().__init__(jid, password, sasl_mech="PLAIN")
        self.ssl_context = ssl.create_default_context(cafile=ca_file)
        self.ready = ready
        self.add_event_handler("session_start", self.start)

    async def start(self, _):
        self.send_presence(pstatus="scripted")
        if not self.ready.done():
            self.ready.set_result(True)


async def run(env):
    domain, port = env["PROSODY_DOMAIN"], int(env["PROSODY_PORT"])
    count = int(env["BENCH_ONLINE"])
    peers = []
    loop = asyncio.get_event_loop()
    # A few at a time: the server hashes each password.
    for start in range(0, count, 20):
        batch = []
        for i in range(start, min(count, start + 20)):
            ready = loop.create_future()
            peer = Peer("bc%04d@%s/peer" % (i, domain), env["BENCH_PEER_PASSWORD"],
                        env["PROSODY_CA_FILE"], ready)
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
    asyncio.get_event_loop().run_until_complete(run(read_env(sys.argv[1])))


if __name__ == "__main__":
    main()
