#!/usr/bin/env python3
"""Writes the seed corpora under corpus/. FuzzedDataProvider takes integers
from the end of an input, most significant byte first, so each seed is its
content followed by its choices in reverse."""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def choices(*values):
    """Encodes (value, byte count) pairs in the order the target consumes them."""
    tail = bytearray()
    for value, count in values:
        tail[:0] = value.to_bytes(count, "little")
    return bytes(tail)


def reader_seed(content, chunks=(), fail_at=None, error=5, stretches=()):
    values = [(len(chunks), 1)] + [(c, 3) for c in chunks]
    values += [(1 if fail_at is not None else 0, 1), (fail_at or 0, 4), (error - 1, 1)]
    values.append((len(stretches), 1))
    for offset, length, byte in stretches:
        near_limit = 65500 <= length <= 65600
        values += [(offset, 4), (1 if near_limit else 0, 1)]
        values += [(length - 65500, 1)] if near_limit else [(length, 3)]
        values.append(((byte + 128) % 256, 1))  # a char counts up from -128
    return content + choices(*values)


ALPHABET = b"ABC\0\xff"


def engine_seed(steps, template, rules):
    values = [(steps, 1), (len(template), 1)] + [(ALPHABET.index(b), 1) for b in template]
    for key, value in rules:
        values.append(({1: 0, 2: 1, 3: 7}[len(key)], 1))
        values += [(ALPHABET.index(b), 1) for b in key]
        values.append((len(value), 1))
        values += [(ALPHABET.index(b), 1) for b in value]
    return choices(*values)


WORKED = b"CAB\n\nCA -> C\nBA -> B\nAC -> C\nCC -> B\n"

SEEDS = {
    "reader_fuzz": {
        "worked": reader_seed(WORKED),
        "crlf_in_small_chunks": reader_seed(WORKED.replace(b"\n", b"\r\n"), chunks=(1, 7, 2)),
        "shapes_no_final_lf": reader_seed(b"AB\xe9\0\nxyz\nAB -> \n -> C\nA -> -> B\nABC -> D"),
        "bad_rule": reader_seed(b"AB\n\nAB->C\n"),
        "read_error_after_rules": reader_seed(WORKED, chunks=(5,), fail_at=20, error=5),
        "rule_at_the_limit": reader_seed(b"AB\n\nAB -> C\nK -> V\n", stretches=((12, 65529, 75),)),
        "rule_past_the_limit": reader_seed(b"AB\n\nAB -> C\nK -> V\n", stretches=((12, 65530, 75),)),
    },
    "engine_fuzz": {
        "worked": engine_seed(4, b"CAB", [(b"CA", b"C"), (b"BA", b"B"), (b"AC", b"C"), (b"CC", b"B")]),
        "cascade_and_empty": engine_seed(
            6, b"ABCCA", [(b"AA", b"B"), (b"BB", b"BC"), (b"CA", b"AAB"), (b"BA", b""), (b"A", b"C")]
        ),
        "endless": engine_seed(3, b"AC", [(b"AC", b"B"), (b"AB", b"\0AB")]),
        "nul_and_ff": engine_seed(8, b"\xff\0\xff\0", [(b"\xff\0", b"\xff"), (b"\0\xff", b"\0\0"), (b"\xff\0\xff", b"A")]),
    },
    "option_fuzz": {
        "level": b"3",
        "signed_zeros": b"+0002",
        "smallest": b"-9223372036854775808",
        "out_of_range": b"9223372036854775808",
        "escapes": b'1\t"\\\x7f\xff\xc3\xa9\xe2\x80\x8b\xf4\x8f\xbf\xbf\xed\xa0\x80\xc0\xaf',
        "words": b"quorlith\0part=1\0log=3\0log=1\0=2\0a=b=c\0verbose\0--part=2",
    },
}

for target, seeds in SEEDS.items():
    for name, data in seeds.items():
        (HERE / "corpus" / target / name).write_bytes(data)
