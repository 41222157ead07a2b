"""The test bed's KEY=VALUE files (prosody.env, ejabberd.env, ...) for its
Python peers."""


def read_env(path):
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            values[key] = value
    return values
