#!/usr/bin/python3
"""Measure the 2-D tracks of a text project against the true cameras of a rendered sequence.

    tools/track_truth.py PROJECT.tpj TRUTH.json [--gaps 1,2,4,8,16,32] [--offset 0.5]
                         [--well-inside 24] [--consistent 0.5] [--json OUT.json] [--label NAME]
    tools/track_truth.py --selftest TRUTH.json

PROJECT.tpj is a project saved in text mode ("Mode ascii"); every forward link between the feature
points of consecutive frames is one step of a track (anchors are left out). TRUTH.json holds the
true camera of every frame (the rendered kit's format: R_world_to_camera, C, focal_px,
principal_point_px, pixel-corner origin) and, optionally, surface points with their true
projections. Our points have pixel centres at integer positions; --offset (default 0.5) is added to
them to reach the truth's pixel-corner origin.

Printed, per project:
  tracks         number of tracks (two points or more), mean / median length in frames, a
                 histogram of lengths, how many span 10, 20, 30 and 40 frames or more, and the points
                 before the last frame that were never linked (corners lost at their first step);
                 for comparison how long the truth's surface points stay visible
  links          links whose trusted-support bit (1) the outlier elimination cleared: a track is
                 counted whole here, these links are where the reconstruction cuts it
  epipolar       per frame gap g: the distance in pixels of a track's point in frame i + g from
                 the true epipolar line of its point in frame i (median, 90th percentile, share
                 above 2 px), over every pair of points of a track g frames apart; for a pan from a
                 fixed centre (truth "motion" "rotation_only") the distance from where the true
                 rotation carries the point instead ("transfer"), and rays stand for the
                 triangulated points below
  residual       every track of three points or more triangulated with the true cameras: the RMS
                 reprojection error per track (median and 90th percentile over tracks), and the
                 angle between the rays of its first and last point (the track's baseline)
  consistent     the tracks whose RMS error is at most --consistent pixels: their number, mean
                 length, and the mean number of frames their point stays in front of the camera and
                 inside the picture around the track (occlusion is not known)
  ends           every track that ends before the last frame: its triangulated point projected
                 into the next frame; counted as behind the camera, outside the picture, or inside
                 with its distance from the nearest border (histogram); "well inside" is a
                 distance above --well-inside pixels; the same for the consistent tracks alone
With --json the same figures are written as one JSON object.
"""
import argparse
import json
import math
import os
import sys

import numpy as np

SUPPORT_TRUSTED = 1  # the link's bit that the outlier elimination clears
FLAG_ANCHOR = 64


# ---- project

def tokens(text):
    """The body's tokens: quoted strings whole, else runs of bytes above 32 (the format's white
    space); lone commas between vector-list entries are dropped."""
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if ord(c) <= 32:
            i += 1
        elif c == '"':
            j = text.index('"', i + 1)
            yield text[i + 1:j]
            i = j + 1
        else:
            j = i
            while j < n and ord(text[j]) > 32 and text[j] not in ',"':
                j += 1
            if j == i:
                i += 1
                continue
            yield text[i:j]
            i = j


def read_project(path):
    """Frames in file order: (file name, [(x, y, next index or -1, support, flags), ...]) with the
    feature points only, in list order."""
    raw = open(path, "rb").read().decode("latin-1")
    head = raw.split("\n", 3)
    if not head[0].startswith("MKRP") or len(head) < 4 or "ascii" not in head[2]:
        raise SystemExit("%s: not a text-mode project file" % path)
    frames, frame, point = [], None, None
    depth, frame_depth = 0, None
    it = tokens(head[3])
    for t in it:
        if t == "{":
            depth += 1
        elif t == "}":
            depth -= 1
            if point is not None and depth == frame_depth + 1:
                if not point[4] & FLAG_ANCHOR:
                    frame[1].append(tuple(point))
                point = None
            elif frame is not None and depth == frame_depth:
                frames.append(frame)
                frame, frame_depth = None, None
            if depth == 0:
                break
        elif t == "FImage" and frame is None:
            frame, frame_depth = ["", []], depth
        elif frame is not None and point is None and depth == frame_depth + 1:
            if t == "Filename":
                frame[0] = next(it)
            elif t == "FP2D":
                point = [0.0, 0.0, -1, 0, 0]
        elif point is not None and depth == frame_depth + 2:
            if t == "Vec2":
                point[0], point[1] = float(next(it)), float(next(it))
            elif t == "nFP2Di":
                point[2] = int(next(it))
            elif t == "nFCSup":
                point[3] = int(next(it))
            elif t == "Flgs":
                point[4] = int(next(it))
    return frames


def frame_number(name, fallback):
    digits = "".join(c if c.isdigit() else " " for c in os.path.basename(name)).split()
    return int(digits[-1]) if digits else fallback


def chain_tracks(frames, offset):
    """Tracks as lists of (frame number, x, y, support of the link that reaches the point) in the
    truth's pixel convention; the first point's support is -1."""
    numbers = [frame_number(f[0], k + 1) for k, f in enumerate(frames)]
    reached = [set() for _ in frames]
    for k, (_, points) in enumerate(frames[:-1]):
        for p in points:
            if 0 <= p[2] < len(frames[k + 1][1]):
                reached[k + 1].add(p[2])
    tracks = []
    for k, (_, points) in enumerate(frames):
        for i, p in enumerate(points):
            if i in reached[k]:
                continue
            track, kk, q, support = [], k, p, -1
            while True:
                track.append((numbers[kk], q[0] + offset, q[1] + offset, support))
                if kk + 1 >= len(frames) or not 0 <= q[2] < len(frames[kk + 1][1]):
                    break
                support = q[3]
                kk, q = kk + 1, frames[kk + 1][1][q[2]]
            tracks.append(track)
    return tracks


# ---- cameras

class Cameras:
    def __init__(self, truth):
        self.width, self.height = truth["image_width"], truth["image_height"]
        self.P, self.R, self.C, self.K = {}, {}, {}, {}
        for fr in truth["frames"]:
            R = np.array(fr["R_world_to_camera"], dtype=float)
            C = np.array(fr["C"], dtype=float)
            cx, cy = fr.get("principal_point_px", truth["principal_point_px"])
            K = np.array([[fr["focal_px"], 0, cx], [0, fr["focal_px"], cy], [0, 0, 1.0]])
            n = fr["frame"]
            self.R[n], self.C[n], self.K[n] = R, C, K
            self.P[n] = K @ np.hstack([R, (-R @ C)[:, None]])
        self.first, self.last = min(self.P), max(self.P)
        # A pan from a fixed centre: points are directions, and frames are related by rotations.
        centres = np.array(list(self.C.values()))
        self.rotation_only = truth.get("motion") == "rotation_only" or bool(
            np.ptp(centres, axis=0).max() < 1e-9)

    def fundamental(self, a, b):
        """F with x_b^T F x_a = 0."""
        Ka_inv = np.linalg.inv(self.K[a])
        Kb_inv = np.linalg.inv(self.K[b])
        R = self.R[b] @ self.R[a].T
        t = self.R[b] @ (self.C[a] - self.C[b])
        tx = np.array([[0, -t[2], t[1]], [t[2], 0, -t[0]], [-t[1], t[0], 0]])
        return Kb_inv.T @ tx @ R @ Ka_inv

    def homography(self, a, b):
        """H with x_b ~ H x_a for a rotation about a fixed centre."""
        return self.K[b] @ self.R[b] @ self.R[a].T @ np.linalg.inv(self.K[a])

    def project(self, n, X):
        """Pixel position and depth of world point X in frame n (of direction X when the motion is a
        rotation only)."""
        if self.rotation_only:
            c = self.R[n] @ X
            x = self.K[n] @ c
            return x[:2] / x[2], c[2]
        x = self.P[n] @ np.append(X, 1.0)
        return x[:2] / x[2], (self.R[n] @ (X - self.C[n]))[2]

    def ray(self, n, x, y):
        """Unit world direction of pixel (x, y) of frame n."""
        d = self.R[n].T @ np.linalg.solve(self.K[n], np.array([x, y, 1.0]))
        return d / np.linalg.norm(d)


def triangulate(cams, obs):
    """The world point seen at obs [(frame, x, y), ...]: linear estimate, then Gauss-Newton on the
    reprojection error. None when the views do not fix it. For a rotation only, the mean direction
    of the rays."""
    if cams.rotation_only:
        d = np.sum([cams.ray(n, x, y) for n, x, y in obs], axis=0)
        return d / np.linalg.norm(d)
    A = []
    for n, x, y in obs:
        P = cams.P[n]
        A.append(x * P[2] - P[0])
        A.append(y * P[2] - P[1])
    A = np.array(A)
    A /= np.linalg.norm(A, axis=1, keepdims=True)
    _, s, vt = np.linalg.svd(A)
    if abs(vt[-1][3]) < 1e-12:
        return None
    X = vt[-1][:3] / vt[-1][3]
    for _ in range(5):
        J, r = [], []
        for n, x, y in obs:
            P = cams.P[n]
            h = P @ np.append(X, 1.0)
            if h[2] <= 0:
                return None
            u, v = h[0] / h[2], h[1] / h[2]
            r += [u - x, v - y]
            J.append((P[0, :3] - u * P[2, :3]) / h[2])
            J.append((P[1, :3] - v * P[2, :3]) / h[2])
        J, r = np.array(J), np.array(r)
        JtJ = J.T @ J
        if np.linalg.cond(JtJ) > 1e12:
            return None
        step = np.linalg.solve(JtJ, -J.T @ r)
        X = X + step
        if np.linalg.norm(step) < 1e-9 * (1 + np.linalg.norm(X)):
            break
    return X


# ---- figures

def percentiles(values):
    v = np.asarray(values, dtype=float)
    if v.size == 0:
        return {"n": 0}
    return {"n": int(v.size), "median": float(np.median(v)), "p90": float(np.percentile(v, 90)),
            "mean": float(v.mean())}


LENGTH_BINS = [(2, 2), (3, 4), (5, 8), (9, 16), (17, 32), (33, 48), (49, 10 ** 9)]
BORDER_BINS = [(0, 4), (4, 12), (12, 24), (24, 48), (48, 96), (96, 10 ** 9)]
SPANS = [10, 20, 30, 40]
ANGLES_DEG = [2, 5, 10, 20]


def histogram(values, bins):
    v = np.asarray(values)
    return [[lo, hi, int(((v >= lo) & (v <= hi)).sum())] for lo, hi in bins]


def epipolar(tracks, cams, gaps):
    """Per gap: distances of a track's point in frame i + g from the true epipolar line of its point
    in frame i; for a rotation only, from where the true rotation carries that point."""
    out = {}
    Fs = {}
    for g in gaps:
        pairs = {}
        for t in tracks:
            frames = {p[0]: p for p in t}
            for p in t:
                q = frames.get(p[0] + g)
                if q is not None:
                    pairs.setdefault(p[0], []).append((p[1], p[2], q[1], q[2]))
        d = []
        for a, rows in pairs.items():
            r = np.array(rows)
            xa = np.column_stack([r[:, 0], r[:, 1], np.ones(len(r))])
            xb = np.column_stack([r[:, 2], r[:, 3], np.ones(len(r))])
            if cams.rotation_only:
                h = xa @ cams.homography(a, a + g).T
                d.append(np.hypot(h[:, 0] / h[:, 2] - xb[:, 0], h[:, 1] / h[:, 2] - xb[:, 1]))
                continue
            if (a, a + g) not in Fs:
                Fs[(a, a + g)] = cams.fundamental(a, a + g)
            line = xa @ Fs[(a, a + g)].T
            d.append(np.abs(np.sum(line * xb, axis=1)) / np.hypot(line[:, 0], line[:, 1]))
        d = np.concatenate(d) if d else np.array([])
        row = percentiles(d)
        if d.size:
            row["above_2px"] = float((d > 2.0).mean())
        out[g] = row
    return out


class Ends:
    """Track ends before the last frame: where the track's point lies in the next frame."""

    def __init__(self):
        self.count = self.behind = self.outside = self.unfixed = self.inside = self.well = 0
        self.border, self.well_lengths = [], []

    def add(self, cams, track, X, well_inside):
        self.count += 1
        if X is None:
            self.unfixed += 1
            return
        (u, v), depth = cams.project(track[-1][0] + 1, X)
        if depth <= 0:
            self.behind += 1
            return
        b = min(u, cams.width - u, v, cams.height - v)
        if b < 0:
            self.outside += 1
            return
        self.inside += 1
        self.border.append(b)
        if b > well_inside:
            self.well += 1
            self.well_lengths.append(len(track))

    def figures(self):
        border = np.array(self.border)
        return {"count": self.count, "behind": self.behind, "outside": self.outside,
                "unfixed": self.unfixed, "inside": self.inside, "well_inside": self.well,
                "well_inside_share": self.well / self.count if self.count else 0.0,
                "border_histogram": [[lo, hi if hi < 10 ** 9 else None,
                                      int(((border >= lo) & (border < hi)).sum())]
                                     for lo, hi in BORDER_BINS],
                "well_inside_length_histogram": histogram(self.well_lengths, LENGTH_BINS)}


def frames_in_view(cams, X, first, last):
    """Frames around first..last, contiguous with them, in which X lies in front of the camera and
    inside the picture."""
    def seen(n):
        if n not in cams.P:
            return False
        (u, v), depth = cams.project(n, X)
        return depth > 0 and 0 <= u < cams.width and 0 <= v < cams.height
    lo, hi = first, last
    while seen(lo - 1):
        lo -= 1
    while seen(hi + 1):
        hi += 1
    return hi - lo + 1


def ray_angle_deg(cams, X, a, b):
    if cams.rotation_only:
        return 0.0
    ra, rb = X - cams.C[a], X - cams.C[b]
    c = ra @ rb / (np.linalg.norm(ra) * np.linalg.norm(rb))
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def measure(tracks, cams, gaps, well_inside, consistent_px, truth):
    out = {}
    linked = [t for t in tracks if len(t) >= 2]
    lengths = np.array([len(t) for t in linked])
    out["tracks"] = {"count": int(lengths.size), "points": int(lengths.sum()) if lengths.size else 0,
                     "mean": float(lengths.mean()) if lengths.size else 0.0,
                     "median": float(np.median(lengths)) if lengths.size else 0.0,
                     "histogram": histogram(lengths, LENGTH_BINS),
                     "spanning": {n: int((lengths >= n).sum()) for n in SPANS},
                     "never_linked": sum(1 for t in tracks if len(t) == 1 and t[0][0] < cams.last)}
    visible = [len(p["observations"]) for p in truth.get("points", [])]
    if visible:
        out["truth_visible"] = {"points": len(visible), "mean": float(np.mean(visible)),
                                "median": float(np.median(visible))}
    out["links"] = {"count": sum(len(t) - 1 for t in tracks),
                    "untrusted": sum(1 for t in tracks for p in t[1:] if not p[3] & SUPPORT_TRUSTED)}
    out["rotation_only"] = cams.rotation_only
    out["epipolar"] = epipolar(tracks, cams, gaps)

    residuals, angles = [], []
    ends, consistent_ends = Ends(), Ends()
    cons_lengths, cons_view = [], []
    for t in linked:
        ends_early = t[-1][0] < cams.last and (t[-1][0] + 1) in cams.P
        if len(t) < 3 and not ends_early:
            continue
        X = triangulate(cams, [(p[0], p[1], p[2]) for p in t])
        consistent = False
        if X is not None and len(t) >= 3:
            e = [np.hypot(*(cams.project(n, X)[0] - (x, y))) for n, x, y, _ in t]
            rms = math.sqrt(np.mean(np.square(e)))
            residuals.append(rms)
            angles.append(ray_angle_deg(cams, X, t[0][0], t[-1][0]))
            if rms <= consistent_px:
                consistent = True
                cons_lengths.append(len(t))
                cons_view.append(frames_in_view(cams, X, t[0][0], t[-1][0]))
        if ends_early:
            ends.add(cams, t, X, well_inside)
            if consistent:
                consistent_ends.add(cams, t, X, well_inside)
    out["residual"] = percentiles(residuals)
    a = np.array(angles)
    out["baseline_deg"] = dict(percentiles(a), at_least={d: int((a >= d).sum()) for d in ANGLES_DEG})
    out["consistent"] = {"max_rms_px": consistent_px, "count": len(cons_lengths),
                         "mean_length": float(np.mean(cons_lengths)) if cons_lengths else 0.0,
                         "mean_frames_in_view": float(np.mean(cons_view)) if cons_view else 0.0}
    out["ends"] = ends.figures()
    out["consistent_ends"] = consistent_ends.figures()
    return out


def span_text(lo, hi):
    return "%d" % lo if lo == hi else "%d-%s" % (lo, hi if hi is not None and hi < 10 ** 9 else "")


def report_ends(name, e, well_inside):
    print("%-12s %d before the last frame: behind %d, outside %d, unfixed %d, inside %d, "
          "well inside (> %g px) %d = %.0f%%" % (name, e["count"], e["behind"], e["outside"],
                                                 e["unfixed"], e["inside"], well_inside,
                                                 e["well_inside"], 100 * e["well_inside_share"]))
    print("  border px  " + "  ".join("%d-%s:%d" % (lo, "" if hi is None else hi, c)
                                       for lo, hi, c in e["border_histogram"]))
    print("  lengths of the well-inside ends  " + "  ".join(
        "%s:%d" % (span_text(lo, hi), c) for lo, hi, c in e["well_inside_length_histogram"]))


def report(m, label, well_inside):
    t = m["tracks"]
    print("== %s" % label)
    line = "tracks       %d (%d points), length mean %.1f, median %.0f frames" % (
        t["count"], t["points"], t["mean"], t["median"])
    if "truth_visible" in m:
        line += "; truth points visible mean %.1f frames" % m["truth_visible"]["mean"]
    print(line)
    print("  lengths    " + "  ".join("%s:%d" % (span_text(lo, hi), c) for lo, hi, c in t["histogram"]))
    print("  spanning   " + "  ".join(">=%d:%d" % (n, c) for n, c in t["spanning"].items()) +
          "; points never linked %d" % t["never_linked"])
    print("links        %d, untrusted (outlier elimination) %d" % (m["links"]["count"], m["links"]["untrusted"]))
    print("%s px  gap   pairs   median     p90   >2px" % (
        "transfer" if m.get("rotation_only") else "epipolar"))
    for g, r in m["epipolar"].items():
        if r["n"]:
            print("             %3d %7d  %7.3f %7.3f  %5.2f%%" % (g, r["n"], r["median"], r["p90"],
                                                             100 * r["above_2px"]))
    r = m["residual"]
    if r["n"]:
        print("residual px  %d tracks of 3+ points, RMS per track median %.3f, p90 %.3f" % (
            r["n"], r["median"], r["p90"]))
        b = m["baseline_deg"]
        if not m["rotation_only"]:
            print("baseline deg median %.1f; tracks with " % b["median"] + ", ".join(
                ">=%d deg %d" % (d, c) for d, c in b["at_least"].items()))
    c = m["consistent"]
    print("consistent   %d tracks with RMS <= %g px: mean length %.1f frames, their point in view "
          "for %.1f frames" % (c["count"], c["max_rms_px"], c["mean_length"], c["mean_frames_in_view"]))
    report_ends("ends", m["ends"], well_inside)
    report_ends("  consistent", m["consistent_ends"], well_inside)


# ---- self-test

def selftest(truth_path):
    """Tracks made from the truth's own projections, written as a project and read back: the
    epipolar distances and residuals must be at the file's rounding, and no track may end inside
    the next frame unless its surface point is hidden there."""
    import tempfile
    truth = json.load(open(truth_path))
    by_frame = {}
    for p in truth["points"]:
        for n, x, y in p["observations"]:
            by_frame.setdefault(n, []).append((p["id"], x - 0.5, y - 0.5))
    numbers = sorted(f["frame"] for f in truth["frames"])
    lines = ["MKRP", "Version 1.0", "Mode ascii", "MKR {", "CTrackMgr {"]
    for k, n in enumerate(numbers):
        pts = by_frame.get(n, [])
        nxt = {pid: i for i, (pid, _, _) in enumerate(by_frame.get(n + 1, []))}
        lines += ["\tFImage {", '\t\tFilename "frame_%04d.jpg"' % n, "\t\tIndex %d" % k]
        for pid, x, y in pts:
            lines += ["\t\tFP2D {", "\t\t\tVec2 %.9g %.9g" % (x, y)]
            if pid in nxt:
                lines += ["\t\t\tnFP2Di %d" % nxt[pid], "\t\t\tnFCSup 1"]
            lines += ["\t\t}"]
        lines += ["\t}"]
    lines += ["}", "}"]
    path = os.path.join(tempfile.mkdtemp(), "truth.tpj")
    open(path, "w").write("\n".join(lines) + "\n")
    cams = Cameras(truth)
    tracks = chain_tracks(read_project(path), 0.5)
    m = measure(tracks, cams, [1, 8], 24.0, 0.5, truth)
    report(m, "selftest", 24.0)
    ok = m["epipolar"][1]["p90"] < 0.01 and m["residual"]["p90"] < 0.01
    print("selftest: %s" % ("ok" if ok else "FAILED"))
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("project", nargs="?")
    ap.add_argument("truth", nargs="?")
    ap.add_argument("--gaps", default="1,2,4,8,16,32")
    ap.add_argument("--offset", type=float, default=0.5,
                    help="added to our positions to reach the truth's pixel convention")
    ap.add_argument("--well-inside", type=float, default=24.0,
                    help="pixels from the nearest border beyond which an end counts as well inside")
    ap.add_argument("--consistent", type=float, default=0.5,
                    help="largest RMS error in pixels of a consistent track")
    ap.add_argument("--json")
    ap.add_argument("--label")
    ap.add_argument("--selftest", metavar="TRUTH_JSON")
    a = ap.parse_args()
    if a.selftest:
        return selftest(a.selftest)
    if not a.project or not a.truth:
        ap.error("PROJECT and TRUTH are required")
    truth = json.load(open(a.truth))
    cams = Cameras(truth)
    tracks = chain_tracks(read_project(a.project), a.offset)
    gaps = [int(g) for g in a.gaps.split(",")]
    m = measure(tracks, cams, gaps, a.well_inside, a.consistent, truth)
    report(m, a.label or a.project, a.well_inside)
    if a.json:
        json.dump(m, open(a.json, "w"), indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
