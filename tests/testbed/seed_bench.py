#!/usr/bin/python3
"""Seeds the test bed's Prosody storage, before the server starts, with the
roster benchmark's accounts: "bench", whose roster holds <count> contacts
bc0000, bc0001, ... with subscription "both", the first of which
bench_peers.py signs in. Every contact is an account (password
<peer password>) holding bench back, so the server's answers to bench's
presence probes leave bench's roster as it is.

  seed_bench.py <data dir> <domain> <bench password> <peer password> <count>"""
import hashlib
import hmac
import os
import sys
import uuid

ITERATIONS = 10000


def lua(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def account(password):
    """Prosody's internal_hashed record (SCRAM-SHA-1) of |password|."""
    salt = str(uuid.uuid4())
    salted = hashlib.pbkdf2_hmac("sha1", password.encode(), salt.encode(), ITERATIONS)
    client_key = hmac.new(salted, b"Client Key", hashlib.sha1).digest()
    server_key = hmac.new(salted, b"Server Key", hashlib.sha1).hexdigest()
    stored_key = hashlib.sha1(client_key).hexdigest()
    return ("return {\n\t[\"stored_key\"] = %s;\n\t[\"iteration_count\"] = %d;\n"
            "\t[\"server_key\"] = %s;\n\t[\"salt\"] = %s;\n};\n"
            % (lua(stored_key), ITERATIONS, lua(server_key), lua(salt)))


def roster(domain, nodes):
    out = ["return {\n\t[false] = {\n\t\t[\"version\"] = 1;\n\t};\n"]
    for node in nodes:
        out.append("\t[%s] = {\n\t\t[\"subscription\"] = \"both\";\n\t\t[\"groups\"] = {};\n\t};\n"
                   % lua(node + "@" + domain))
    out.append("};\n")
    return "".join(out)


def main():
    data, domain, bench_password, peer_password = sys.argv[1:5]
    count = int(sys.argv[5])
    host = os.path.join(data, domain.replace(".", "%2e"))
    accounts = os.path.join(host, "accounts")
    rosters = os.path.join(host, "roster")
    os.makedirs(accounts, exist_ok=True)
    os.makedirs(rosters, exist_ok=True)
    nodes = ["bc%04d" % i for i in range(count)]
    with open(os.path.join(accounts, "bench.dat"), "w") as f:
        f.write(account(bench_password))
    with open(os.path.join(rosters, "bench.dat"), "w") as f:
        f.write(roster(domain, nodes))
    # One hashed record serves every peer: the salt is theirs to share.
    record = account(peer_password)
    back = roster(domain, ["bench"])
    for node in nodes:
        with open(os.path.join(accounts, node + ".dat"), "w") as f:
            f.write(record)
        with open(os.path.join(rosters, node + ".dat"), "w") as f:
            f.write(back)


if __name__ == "__main__":
    main()
