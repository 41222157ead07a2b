#!/usr/bin/python3
"""Seeds the test bed's Prosody storage, before the server starts, with
<count> accounts <prefix>01, <prefix>02, ... (three digits from 100 on)
sharing one password and starting with empty rosters: tests use them as
strangers who ask for a subscription.

  seed_spares.py <data dir> <domain> <password> <count> [<prefix>, "spare"]"""
import os
import sys

from seed_bench import account


def main():
    data, domain, password = sys.argv[1:4]
    count = int(sys.argv[4])
    prefix = sys.argv[5] if len(sys.argv) > 5 else "spare"
    digits = max(2, len(str(count)))
    accounts = os.path.join(data, domain.replace(".", "%2e"), "accounts")
    os.makedirs(accounts, exist_ok=True)
    # One hashed record serves every account: the salt is theirs to share.
    record = account(password)
    for i in range(1, count + 1):
        with open(os.path.join(accounts, "%s%0*d.dat" % (prefix, digits, i)), "w") as f:
            f.write(record)


if __name__ == "__main__":
    main()
