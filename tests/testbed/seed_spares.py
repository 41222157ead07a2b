#!/usr/bin/python3
"""Seeds the test bed's Prosody storage, before the server starts, with
<count> spare accounts spare01, spare02, ... sharing one password and
starting with empty rosters: tests use them as strangers who ask for a
subscription.

  seed_spares.py <data dir> <domain> <password> <count>"""
import os
import sys

from seed_bench import account


def main():
    data, domain, password = sys.argv[1:4]
    count = int(sys.argv[4])
    accounts = os.path.join(data, domain.replace(".", "%2e"), "accounts")
    os.makedirs(accounts, exist_ok=True)
    # One hashed record serves every spare: the salt is theirs to share.
    record = account(password)
    for i in range(1, count + 1):
        with open(os.path.join(accounts, "spare%02d.dat" % i), "w") as f:
            f.write(record)


if __name__ == "__main__":
    main()
