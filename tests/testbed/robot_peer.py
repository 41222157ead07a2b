#!/usr/bin/python3
"""A scripted peer of the test bed (Debian's python3-slixmpp): signs in to
the test bed's Prosody as one of its accounts and plays a robot.

  robot_peer.py <server.env> <ACCOUNT> [options]

ACCOUNT is the key prefix of the account in the env file (MIRLA_R1 reads
MIRLA_R1_JID and MIRLA_R1_PASSWORD). With --photo the peer stores a vCard
with a small PNG photo first (waiting for the server's answer), or with
the PNG file given by --photo-file; with
--vcard-only it then signs out and ends. Otherwise it sends its presence
with the client-capabilities element (--caps-node, --ext) and the features
given with --feature answered to discovery, prints "READY <full JID>" and
stays: every chat text is echoed to its sender as "echo: <text>" with the
chat state "active" (except
"state:<chat state>", answered with that chat state alone, and
"type:<type>:<text>", answered with a message of that type), and every
message it gets is written to --record as one line
"<from> <type> <chat state or -> <body>", except the server's own
announcements (from the bare domain), which a test beside one may send to
every signed-in user. It ends when its standard input
closes, or after --lifetime seconds (0: never)."""
import argparse
import asyncio
import base64
import logging
import ssl
import sys

import slixmpp
from slixmpp.xmlstream import ET

from testbed_env import read_env

# A 1x1 PNG.
PHOTO = base64.b64encode(bytes.fromhex(
    "89504e470d0a1a0a0000000d4948445200000001000000010806000000"
    "1f15c4890000000d4944415478da63f8ffff3f0005fe02fea7d6a7330000"
    "000049454e44ae426082")).decode()
CHAT_STATES = ("active", "composing", "paused", "inactive", "gone")
STATES_NS = "http://jabber.org/protocol/chatstates"


class Robot(slixmpp.ClientXMPP):
    def __init__(self, args, env):
        prefix = "PROSODY_" if "PROSODY_PORT" in env else "EJABBERD_"
        super().__init__(env[args.account + "_JID"] + "/" + args.resource,
                         env[args.account + "_PASSWORD"], sasl_mech="PLAIN")
        self.args = args
        self.ssl_context = ssl.create_default_context(cafile=env[prefix + "CA_FILE"])
        self.address = ("127.0.0.1", int(env[prefix + "PORT"]))
        self.record = open(args.record, "a", buffering=1) if args.record else None
        self.register_plugin("xep_0030")
        for feature in args.feature:
            self.plugin["xep_0030"].add_feature(feature)
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.on_message)
        self.add_event_handler("disconnected", lambda _: self.loop.stop())
        self.add_event_handler("failed_auth", lambda _: self.fail("failed_auth"))

    def fail(self, why):
        print("FAILED " + why, flush=True)
        self.loop.stop()

    async def start(self, _):
        if self.args.photo or self.args.photo_file:
            photo = PHOTO
            if self.args.photo_file:
                with open(self.args.photo_file, "rb") as f:
                    photo = base64.b64encode(f.read()).decode()
            iq = self.make_iq_set()
            vcard = ET.fromstring(
                "<vCard xmlns='vcard-temp'><NICKNAME>%s</NICKNAME><PHOTO><TYPE>image/png</TYPE>"
                "<BINVAL>%s</BINVAL></PHOTO></vCard>" % (self.args.nickname, photo))
            iq.append(vcard)
            await iq.send(timeout=20)
            if self.args.vcard_only:
                print("STORED " + str(self.boundjid), flush=True)
                self.disconnect()
                return
        presence = self.make_presence()
        caps = ET.Element("{http://jabber.org/protocol/caps}c",
                          {"node": self.args.caps_node, "ver": "1.0", "hash": "sha-1",
                           "ext": self.args.ext})
        presence.append(caps)
        presence.send()
        self.deadline.cancel()
        print("READY " + str(self.boundjid), flush=True)
        self.loop.add_reader(sys.stdin.fileno(), self.on_stdin)

    def on_stdin(self):
        if not sys.stdin.buffer.read1(4096):
            self.loop.remove_reader(sys.stdin.fileno())
            self.disconnect()

    def on_message(self, msg):
        state = "-"
        for name in CHAT_STATES:
            if msg.xml.find("{%s}%s" % (STATES_NS, name)) is not None:
                state = name
        body = msg["body"]
        if not msg["from"].user and msg["from"].domain == self.boundjid.domain:
            return  # The server's announcement to everyone: not this test's.
        if self.record:
            self.record.write("%s %s %s %s\n" % (msg["from"], msg["type"], state, body))
        if msg["type"] != "chat" or not body:
            return
        if body.startswith("state:"):
            # A chat state alone, as a peer that starts typing sends it.
            reply = self.make_message(mto=msg["from"], mtype="chat")
            reply.append(ET.Element("{%s}%s" % (STATES_NS, body[len("state:"):])))
            reply.send()
        elif body.startswith("type:"):
            # A message of another type: "type:<type>:<text>".
            kind, _, text = body[len("type:"):].partition(":")
            self.send_message(mto=msg["from"], mbody=text, msubject="From the robot", mtype=kind)
        else:
            # With a chat state, so that the sender may send its own.
            reply = self.make_message(mto=msg["from"], mbody="echo: " + body, mtype="chat")
            reply.append(ET.Element("{%s}active" % STATES_NS))
            reply.send()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("env")
    parser.add_argument("account")
    parser.add_argument("--resource", default="robot")
    parser.add_argument("--photo", action="store_true")
    parser.add_argument("--photo-file", default="")
    parser.add_argument("--vcard-only", action="store_true")
    parser.add_argument("--nickname", default="")
    parser.add_argument("--caps-node", default="")
    parser.add_argument("--ext", default="voice-v1")
    parser.add_argument("--feature", action="append", default=[])
    parser.add_argument("--record", default="")
    # Seconds until the peer ends whatever happens; 0: only when its
    # standard input closes (the robot of ./scripts/run.sh).
    parser.add_argument("--lifetime", type=int, default=600)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)
    robot = Robot(args, read_env(args.env))
    robot.connect(address=robot.address, force_starttls=True)
    # Ready within 30 s, and gone within --lifetime seconds (10 minutes)
    # whatever happens.
    robot.deadline = robot.loop.call_later(30, lambda: robot.fail("timeout"))
    if args.lifetime > 0:
        robot.loop.call_later(args.lifetime, lambda: robot.fail("lifetime"))
    robot.loop.run_forever()


if __name__ == "__main__":
    main()
