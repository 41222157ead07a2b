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
closes, or after --lifetime seconds (0: never).

With --robot <scenario file> it also speaks the robot's protocols (motion,
camera, sensors and remote audio): every iq in one of their namespaces is
answered as the scenario says for its request kind (the robot element's
name, or the name of the first child of its "query" or "command"), and
written to --record as "<monotonic ms> <xmpp|rtp> <stanza>"; each line of
its standard input is a push, a stanza sent as it is. A scenario line is
"<kind> <answer> [name=value ...]", "#" a comment:
  result                    an empty result
  values name=value ...     a result holding the request's element with
                            those attributes
  echo [name=value ...]     a result holding a copy of the request's
                            element, those attributes set on the asked one
                            (a camera selection's confirmation, a snapshot's)
  error [condition [text]]  an error (default "feature-not-implemented")
                            with the request's element beside it, and with
                            the rest of the line as its "text"
  none                      no answer
"*" names every kind no other line names; without one, "result". With
--via-stdio there is no connection of its own: it reads "IQ <xmpp|rtp>
<stanza>" (a robot iq that reached its host) and "PUSH <stanza>" lines,
and writes "SEND <xmpp|rtp> <stanza>" for each answer (by the route the
request came) and push (xmpp) for its host to send, then "READY stdio".
Bounds: stanzas of 64 KiB and scenario files of 1,000 lines; a longer one
is refused with an ERROR line."""
import argparse
import asyncio
import base64
import logging
import ssl
import sys
import time
import xml.etree.ElementTree as XmlTree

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


MAX_STANZA = 64 * 1024
MAX_SCENARIO_LINES = 1000
STANZA_ERRORS = ("bad-request", "feature-not-implemented", "forbidden", "item-not-found",
                 "not-allowed", "service-unavailable", "unexpected-request")


def read_scenario(path):
    """{kind: (answer, [(name, value)] or condition)} of a scenario file."""
    answers = {}
    with open(path) as f:
        lines = f.read().splitlines()
    if len(lines) > MAX_SCENARIO_LINES:
        raise ValueError("scenario longer than %d lines" % MAX_SCENARIO_LINES)
    for line in lines:
        words = line.split()
        if not words or words[0].startswith("#"):
            continue
        if len(words) < 2 or words[1] not in ("result", "values", "echo", "error", "none"):
            raise ValueError("scenario line not understood: " + line[:200])
        kind, answer, rest = words[0], words[1], words[2:]
        if answer in ("values", "echo"):
            pairs = [w.partition("=") for w in rest]
            answers[kind] = (answer, [(n, v) for n, _, v in pairs if n])
        elif answer == "error":
            condition = rest[0] if rest else "feature-not-implemented"
            if condition not in STANZA_ERRORS:
                raise ValueError("unknown error condition " + condition)
            answers[kind] = (answer, (condition, " ".join(rest[1:])))
        else:
            answers[kind] = (answer, None)
    return answers


def local(tag):
    return tag.rpartition("}")[2]


def namespace(tag):
    return tag[1:].partition("}")[0] if tag.startswith("{") else ""


# The robot's namespaces, by their endings.
ROBOT_NAMESPACES = ("/motion", "/camera", "/mirla/sensors", "/audioctrl")


class MotionRobot:
    """The robot of the robot protocols: answers a robot iq's text as the
    scenario says and records it. Answers are stanza texts."""

    def __init__(self, scenario, record):
        self.scenario = scenario
        self.record = record

    def handle(self, route, text):
        """The answer's text to |text| (an iq that came by |route|), or None."""
        if len(text) > MAX_STANZA:
            return None
        try:
            iq = XmlTree.fromstring(text)
        except XmlTree.ParseError:
            return None
        if local(iq.tag) != "iq" or len(iq) == 0:
            return None
        # The robot element; an error reply carries it beside its error.
        motion = [e for e in iq if namespace(e.tag).endswith(ROBOT_NAMESPACES)]
        if not motion:
            return None
        element = motion[0]
        if self.record:
            self.record.write("%d %s %s\n" % (int(time.monotonic() * 1000), route,
                                               text.replace("\n", " ")))
        if iq.get("type") not in ("get", "set"):
            return None
        kind = local(element.tag)
        asked = element
        if kind in ("query", "command") and len(element):
            asked = element[0]
            kind = local(asked.tag)
        answer, detail = self.scenario.get(kind, self.scenario.get("*", ("result", None)))
        if answer == "none":
            return None
        reply = XmlTree.Element(iq.tag.replace(local(iq.tag), "iq"),
                                {"type": "result", "id": iq.get("id", "")})
        if iq.get("from"):
            reply.set("to", iq.get("from"))
        if answer == "values":
            copy = XmlTree.SubElement(reply, element.tag)
            if asked is not element:
                copy = XmlTree.SubElement(copy, asked.tag)
            for name, value in detail:
                copy.set(name, value)
        elif answer == "echo":
            copy = copy_element(element)
            reply.append(copy)
            target = copy if asked is element else copy[0]
            for name, value in detail:
                target.set(name, value)
        elif answer == "error":
            condition, text = detail
            reply.set("type", "error")
            reply.append(copy_element(element))
            # In the stream's namespace, as the iq is.
            error = XmlTree.SubElement(reply, iq.tag.replace(local(iq.tag), "error"),
                                       {"type": "cancel"})
            XmlTree.SubElement(error, "{urn:ietf:params:xml:ns:xmpp-stanzas}" + condition)
            if text:
                XmlTree.SubElement(error, "{urn:ietf:params:xml:ns:xmpp-stanzas}text").text = text
        return XmlTree.tostring(reply, encoding="unicode")


def copy_element(element):
    """A deep copy of |element|."""
    return XmlTree.fromstring(XmlTree.tostring(element))


def run_via_stdio(robot):
    """The robot's half of its host's relay: lines in, lines out."""
    print("READY stdio", flush=True)
    for line in sys.stdin:
        line = line.rstrip("\n")
        if len(line) > MAX_STANZA + 16:
            print("ERROR line longer than %d bytes" % (MAX_STANZA + 16), flush=True)
            continue
        word, _, rest = line.partition(" ")
        if word == "IQ":
            route, _, text = rest.partition(" ")
            answer = robot.handle(route, text)
            if answer:
                print("SEND %s %s" % (route, answer), flush=True)
        elif word == "PUSH":
            print("SEND xmpp " + rest, flush=True)
        elif word:
            print("ERROR unknown line " + word[:64], flush=True)


class Robot(slixmpp.ClientXMPP):
    def __init__(self, args, env):
        prefix = "PROSODY_" if "PROSODY_PORT" in env else "EJABBERD_"
        super().__init__(env[args.account + "_JID"] + "/" + args.resource,
                         env[args.account + "_PASSWORD"], sasl_mech="PLAIN")
        self.args = args
        self.ssl_context = ssl.create_default_context(cafile=env[prefix + "CA_FILE"])
        # The server's own address where the env file names one (a host
        # of the two-host rig), else this machine's.
        self.address = (env.get(prefix + "HOST") or "127.0.0.1", int(env[prefix + "PORT"]))
        self.record = open(args.record, "a", buffering=1) if args.record else None
        self.register_plugin("xep_0030")
        for feature in args.feature:
            self.plugin["xep_0030"].add_feature(feature)
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("message", self.on_message)
        self.add_event_handler("disconnected", lambda _: self.loop.stop())
        self.add_event_handler("failed_auth", lambda _: self.fail("failed_auth"))
        self.motion = None
        if args.robot:
            self.motion = MotionRobot(read_scenario(args.robot), self.record)
            self.register_handler(slixmpp.xmlstream.handler.Callback(
                "robot iq", slixmpp.xmlstream.matcher.MatchXPath("{jabber:client}iq"),
                self.on_iq))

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

    def on_iq(self, iq):
        answer = self.motion.handle("xmpp", str(iq))
        if answer:
            self.send_raw(answer)

    def on_stdin(self):
        data = sys.stdin.buffer.read1(4096)
        if not data:
            self.loop.remove_reader(sys.stdin.fileno())
            self.disconnect()
            return
        if not self.motion:
            return
        # With --robot each line is a push, sent as it is.
        self.pending = getattr(self, "pending", b"") + data
        while b"\n" in self.pending:
            line, _, self.pending = self.pending.partition(b"\n")
            if line.strip():
                self.send_raw(line.decode("utf-8", "replace"))
        if len(self.pending) > MAX_STANZA:
            print("ERROR push longer than %d bytes" % MAX_STANZA, flush=True)
            self.pending = b""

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
    parser.add_argument("--robot", default="")
    parser.add_argument("--via-stdio", action="store_true")
    # Seconds until the peer ends whatever happens; 0: only when its
    # standard input closes (the robot of ./scripts/run.sh).
    parser.add_argument("--lifetime", type=int, default=600)
    args = parser.parse_args()
    logging.basicConfig(level=logging.ERROR)
    if args.via_stdio:
        record = open(args.record, "a", buffering=1) if args.record else None
        run_via_stdio(MotionRobot(read_scenario(args.robot) if args.robot else {}, record))
        return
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
