#!/usr/bin/python3
"""Prints the five highest class scores of a raw float32 probability file."""
import sys

import numpy as np


def main():
    if len(sys.argv) != 2:
        print("usage: print_top5.py <probabilities.raw>", file=sys.stderr)
        return 2
    scores = np.fromfile(sys.argv[1], dtype="<f4")
    if scores.size == 0:
        print("no scores in " + sys.argv[1], file=sys.stderr)
        return 1
    print("top-5 classes (class index: score)")
    for rank, index in enumerate(np.argsort(-scores, kind="stable")[:5], start=1):
        print("  %d. class %4d: %.6f" % (rank, index, scores[index]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
