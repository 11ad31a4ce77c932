#!/usr/bin/python3
"""The cameras of a main job's project against a rendered shot's true ones.

    remedy-chain-score.py PROJECT.tpj CAMERAS.txt FIRST LAST

PROJECT.tpj: the job's text-mode project; CAMERAS.txt: tools/rendersequence's true cameras. Both give
a frame's camera in CAHV form (centre C, axis A, H = f H0 + hc A, V = f V0 + vc A), so the focal
length in pixels is |A x H| and the world-to-camera rotation has the rows H0, V0, A. The solve's
world is the truth's up to a similarity: the rotations are compared after the one rotation that best
maps the solved onto the true ones. Prints the frames solved, the largest focal error in % and the
largest rotation error in degrees; exits 0 when frames FIRST to LAST (file numbers) are all solved
within 1 % and 0.1 degrees, 1 otherwise.
"""
import sys

import numpy as np


def cahv(c, a, h, v):
    a = np.array(a) / np.linalg.norm(a)
    h, v = np.array(h), np.array(v)
    fh, fv = np.linalg.norm(np.cross(a, h)), np.linalg.norm(np.cross(a, v))
    h0, v0 = (h - (a @ h) * a) / fh, (v - (a @ v) * a) / fv
    return np.vstack([h0, v0, a]), fh


def project_cameras(path):
    """FileIndex: (R, f) of each FImage block with a camera (the text form's tokens)."""
    cameras, frame, depth, block = {}, None, 0, None
    words = open(path, "rb").read().decode("latin-1").split("\n", 3)[-1].split()
    i = 0
    while i < len(words):
        w = words[i]
        if w == "{":
            depth += 1
        elif w == "}":
            depth -= 1
            if frame is not None and depth == block:
                if all(k in frame for k in ("CVec", "AVec", "HVec", "VVec", "FileIndex")):
                    cameras[int(frame["FileIndex"][0])] = cahv(
                        frame["CVec"], frame["AVec"], frame["HVec"], frame["VVec"])
                frame = None
        elif w == "FImage":
            frame, block = {}, depth
        elif frame is not None and depth == block + 1 and w in ("CVec", "AVec", "HVec", "VVec"):
            frame[w] = [float(x) for x in words[i + 1:i + 4]]
            i += 3
        elif frame is not None and depth == block + 1 and w == "FileIndex":
            frame[w] = [float(words[i + 1])]
            i += 1
        i += 1
    return cameras


def true_cameras(path):
    cameras = {}
    for line in open(path):
        f = line.split()
        if f[:1] == ["frame"]:
            x = [float(v) for v in f[2:14]]
            cameras[int(f[1])] = cahv(x[0:3], x[3:6], x[6:9], x[9:12])
    return cameras


def main():
    solved, truth = project_cameras(sys.argv[1]), true_cameras(sys.argv[2])
    first, last = int(sys.argv[3]), int(sys.argv[4])
    wanted = [n for n in sorted(truth) if first <= n <= last]
    both = [n for n in wanted if n in solved]
    if not both:
        print("frames solved 0 of %d" % len(wanted))
        return 1
    u, _, vt = np.linalg.svd(sum(solved[n][0].T @ truth[n][0] for n in both))
    q = u @ np.diag([1, 1, np.linalg.det(u @ vt)]) @ vt
    turn = max(np.degrees(np.arccos(np.clip((np.trace(truth[n][0] @ (solved[n][0] @ q).T) - 1) / 2,
                                             -1, 1))) for n in both)
    focal = max(100 * abs(solved[n][1] / truth[n][1] - 1) for n in both)
    print("frames solved %d of %d, focal error at most %.3f %%, rotation error at most %.4f deg"
          % (len(both), len(wanted), focal, turn))
    return 0 if len(both) == len(wanted) and focal < 1 and turn < 0.1 else 1


if __name__ == "__main__":
    sys.exit(main())
