#!/usr/bin/env python3
"""Writes input.txt beside this script: a polymer template of 20 elements and
one insertion rule for every ordered pair of ten elements, drawn with a fixed
seed so that the file can be made again byte for byte."""
import pathlib
import random

rng = random.Random(1407)
elements = rng.sample("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 10)
template = "".join(rng.choice(elements) for _ in range(20))
rules = [f"{left}{right} -> {rng.choice(elements)}" for left in elements for right in elements]
rng.shuffle(rules)
text = template + "\n\n" + "\n".join(rules) + "\n"
pathlib.Path(__file__).with_name("input.txt").write_text(text)
