#!/usr/bin/env python3
"""Writes the hand-made seeds of fuzz_differential into its corpus, in the
byte format of argdecode.h (decode_args). Each seed is a call whose answer
is known or whose numbers sit on a corner the fuzzer rarely reaches alone.
"""
import math
import os
import struct

# Indices into special_double() of argdecode.h.
SPECIAL = {1.0: 2, 0.5: 4, 0.25: 5, 0.75: 6, 0.9: 7,
           0.95: 8, 0.8: 9, 0.7: 10, 0.1: 11, 0.15: 12, 0.05: 13, 0.2: 14,
           0.6: 15, 'nan': 16, 'inf': 18, '-inf': 19, 'denorm': 20}


def dbl(v):
    """any_double(): a special value, or raw bits after a selector >= 224."""
    if not isinstance(v, str) and v == 0.0:  # the dict cannot tell -0 from 0
        return bytes([1 if math.copysign(1.0, v) < 0 else 0])
    if isinstance(v, str) or v in SPECIAL:
        return bytes([SPECIAL[v]])
    return bytes([224]) + struct.pack('<d', v)


def score0(v):
    """A starting score entry: 0 for +0, 128 for -0, else any_double()."""
    if v == 0.0:
        return bytes([128 if math.copysign(1.0, v) < 0 else 0])
    return bytes([160]) + dbl(v)


def call(nind, niter, nburn_sel, sens, spec, cellp, rows, unif, scores):
    """rows: (six flags, psize, members as 0-based rows); flags 0/1 only."""
    b = bytes([nind]) + struct.pack('<H', niter) + bytes([nburn_sel])
    b += b''.join(dbl(v) for v in list(sens) + list(spec) + list(cellp))
    for flags, psize, _ in rows:
        b += bytes(flags) + bytes([psize])
    for _, _, members in rows:
        b += bytes(members)
    b += b''.join(dbl(u) for u in unif)
    b += bytes(4 * nind)  # tally zero
    b += b''.join(score0(s) for s in scores)
    return b


seeds = {
    # The worked call: one pool of three, two sweeps, nburn 1
    # (selector 2: 2 % (niter + 3) - 1).
    'worked_call': call(
        3, 2, 2, (0.9, 0.8), (0.95, 0.9), (0.7, 0.1, 0.15, 0.05),
        [((0, 0, 1, 0, 1, 0), 3, (0, 1, 2)),
         ((0, 0, 1, 0, 0, 0), 3, (0, 1, 2)),
         ((0, 0, 1, 0, 0, 1), 3, (0, 1, 2))],
        (0.5, 0.3, 0.9, 0.2, 0.6, 0.05), [0.0] * 6),
    # An infinite cellp(4) makes every u > 0 draw cell 4 and each score step
    # (+0 added, then 1/inf = +0 subtracted): a -0 entry must become +0.
    'negzero_score_infinite_cellp4': call(
        1, 1, 0, (0.9, 0.9), (0.95, 0.95), (0.7, 0.1, 0.15, 'inf'),
        [((0, 0, 0, 0, 0, 0), 0, ())], (0.5,), [-0.0] * 3),
    # Equal weights: thresholds exactly 0.25, 0.5, 0.75, and u on each.
    'ties_on_thresholds': call(
        4, 1, 0, (0.5, 0.5), (0.5, 0.5), (0.25, 0.25, 0.25, 0.25),
        [((0, 0, 1, 1, 1, 0), 2, (0, 1))] * 4, (0.25, 0.5, 0.75, 0.0),
        [0.0] * 3),
    # A zero cellp(4): cump(3) may round below 1, and u = 1 then draws it.
    'zero_cellp4_u_one': call(
        2, 1, 0, (0.9, 0.8), (0.95, 0.9), (0.7, 0.1, 0.2, 0.0),
        [((0, 0, 1, 0, 1, 0), 2, (0, 1)), ((1, 0, 1, 0, 0, 0), 2, (0, 1))],
        (1.0, 1.0), [-0.0, 0.0, -0.0]),
}



def layout(*choices):
    """A 0x90 input of fuzz_differential.cpp's layout_plan(): each choice is
    the value one chooser draw (8 bytes, little-endian) yields, in the order
    layout_plan() draws them."""
    return bytes([0x90]) + b''.join(struct.pack('<Q', c) for c in choices)


# The calls the samplers run side by side, for the fuzzer to start from:
# layout_plan() draws count - 1, size - 1, the layout (0 runs, 2 scattered
# with a seed, 3 interleaved with ways - 2), the number of edits and each
# edit's row, offset + 10 and kind (0: list the row at that offset), then
# niter - 1, the uniforms' seed and a percent (>= 20: no zero cellp(4)).
seeds.update({
    # 100 pools of 5 as runs, four sweeps.
    'layout_runs_of_5': layout(99, 4, 0, 0, 3, 7, 99),
    # The same rows scattered through the file.
    'layout_scattered_5': layout(99, 4, 2, 11, 0, 3, 7, 99),
    # Pairs of pools of 5 alternating row by row.
    'layout_alternating_5': layout(99, 4, 3, 0, 0, 3, 7, 99),
    # Runs of 5, five rows each listing a row of the next pool at +6.
    'layout_runs_listing_next_pool': layout(
        99, 4, 0, 5, 63, 16, 0, 128, 16, 0, 193, 16, 0, 258, 16, 0, 323, 16,
        0, 3, 7, 99),
    # Three pools of 5 over six sweeps: a sweep of a few rows, whose draws
    # are guessed, and a zero cellp(4) with score entering as -0.
    'layout_fifteen_rows': layout(2, 4, 0, 0, 5, 7, 0),
})

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus',
                    'fuzz_differential')
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
