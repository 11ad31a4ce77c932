#!/usr/bin/python3
"""Turn rendersequence's cameras.txt into a truth.json for the evaluation kit's scorer.

    tools/synth_truth.py FOLDER [--out FOLDER/truth.json] [--name NAME]
    tools/synth_truth.py --selftest

FOLDER holds the rendered frames and their cameras.txt ("camsolv-synthetic 1"; one line per frame:
frame FILE-INDEX, centre C, axis A, H, V, width, height, pixel sizes in mm, k3, k5). The camera is in
CAHV form: H = f H0 + hc A and V = f V0 + vc A with f in pixels and (hc, vc) the principal point in
image coordinates (origin at the picture's middle, (w - 1) / 2 and (h - 1) / 2 in pixel-centre
coordinates). truth.json wants R_world_to_camera = rows (H0, V0, A), the centre C, focal_px and the
principal point with its origin at the top-left pixel's corner, so cx = hc + w / 2, cy = vc + h / 2.
Frames are numbered as the file names are (a stride or a cut leaves gaps), motion is "rotation_only"
when every centre is the first one's, and path_length is the polyline through the written centres.
A Poly3 k3 (radii in mm) is given as the scorer's forward k1 (x_d = x_u (1 + k1 r_u^2), focal
normalised), fitted over the image's radius.
"""
import argparse
import json
import math
import os
import re
import sys
import tempfile

import numpy as np

FIELDS = 1 + 12 + 6  # file index, C A H V, width height psx psy k3 k5


def read_cameras(path):
    """The frame lines of a cameras.txt, as dicts; exits naming the line when one is malformed."""
    frames = []
    try:
        f = open(path)
    except OSError as e:
        sys.exit("synth_truth: cannot read %s: %s" % (path, e.strerror))
    with f:
        head = f.readline().split()
        if head[:1] != ["camsolv-synthetic"]:
            sys.exit("synth_truth: %s: not a rendersequence camera file (first line %r)" % (path, head))
        for n, line in enumerate(f, 2):
            parts = line.split()
            if not parts or parts[0] != "frame":
                continue  # comments and box lines
            if len(parts) != 1 + FIELDS:
                sys.exit("synth_truth: %s:%d: %d fields, %d expected" % (path, n, len(parts) - 1, FIELDS))
            try:
                v = [float(x) for x in parts[2:]]
                index = int(parts[1])
            except ValueError:
                sys.exit("synth_truth: %s:%d: not a number" % (path, n))
            if not all(math.isfinite(x) for x in v) or v[12] < 1 or v[13] < 1 or v[14] <= 0:
                sys.exit("synth_truth: %s:%d: bad camera" % (path, n))
            frames.append(dict(index=index, C=np.array(v[0:3]), A=np.array(v[3:6]), H=np.array(v[6:9]),
                               V=np.array(v[9:12]), w=int(v[12]), h=int(v[13]), psx=v[14], psy=v[15],
                               k3=v[16], k5=v[17]))
    if not frames:
        sys.exit("synth_truth: %s: no frame line" % path)
    return frames


def truth_camera(cam):
    """R (world to camera, rows H0 V0 A), focal in pixels, principal point (pixel-corner origin)."""
    A = cam["A"] / np.linalg.norm(cam["A"])
    hc, vc = A @ cam["H"], A @ cam["V"]
    fx, fy = np.linalg.norm(cam["H"] - hc * A), np.linalg.norm(cam["V"] - vc * A)
    H0, V0 = (cam["H"] - hc * A) / fx, (cam["V"] - vc * A) / fy
    R = np.vstack([H0, V0, A])
    return R, fx, fy, [hc + cam["w"] / 2.0, vc + cam["h"] / 2.0]


def forward_k1(cam, f_px):
    """The scorer's k1 for the camera's Poly3/Poly5 undistortion ru = rd (1 + k3 rd^2 + k5 rd^4), mm."""
    if not cam["k3"] and not cam["k5"]:
        return 0.0
    F = f_px * cam["psx"]
    K3, K5 = cam["k3"] * F ** 2, cam["k5"] * F ** 4
    rd = np.linspace(1e-3, 0.5 * math.hypot(cam["w"], cam["h"]) / f_px, 200)
    ru = rd * (1 + K3 * rd ** 2 + K5 * rd ** 4)
    return float(np.sum((rd - ru) * ru ** 3) / np.sum(ru ** 6))


def file_names(folder):
    """File index -> image name in the folder (the last number of the name)."""
    names = {}
    for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        m = re.findall(r"(\d+)", f)
        if m and f.lower().endswith((".png", ".jpg", ".jpeg", ".tif", ".tiff")):
            names.setdefault(int(m[-1]), f)
    return names


def make_truth(cams, folder, name):
    names = file_names(folder)
    frames = []
    for cam in cams:
        R, fx, fy, pp = truth_camera(cam)
        if abs(fx - fy) > 1e-6 * fx or abs(cam["psx"] - cam["psy"]) > 1e-12:
            sys.exit("synth_truth: frame %d: pixels are not square" % cam["index"])
        if abs(abs(np.linalg.det(R)) - 1) > 1e-6:
            sys.exit("synth_truth: frame %d: H0, V0, A are not orthonormal" % cam["index"])
        frames.append({"frame": cam["index"], "file": names.get(cam["index"], "frame%04d.png" % cam["index"]),
                       "C": cam["C"].tolist(), "R_world_to_camera": R.tolist(), "focal_px": float(fx),
                       "focal_mm": float(fx * cam["psx"]), "sensor_width_mm": cam["w"] * cam["psx"],
                       "principal_point_px": pp})
    first = cams[0]
    centres = np.array([c["C"] for c in cams])
    steps = np.linalg.norm(np.diff(centres, axis=0), axis=1) if len(cams) > 1 else np.zeros(0)
    spread = float(np.max(np.linalg.norm(centres - centres[0], axis=1)))
    k1 = forward_k1(first, frames[0]["focal_px"])
    return {
        "sequence": name,
        "generator": "tools/rendersequence (cameras.txt)",
        "conventions": {
            "R_world_to_camera": "3x3 row-major; X_cam = R (X_world - C); camera x right, y down, z forward",
            "pixels": "origin at the top-left corner of the top-left pixel",
            "frames": "numbered as the file names are",
        },
        "motion": "rotation_only" if spread <= 1e-9 * max(1.0, float(np.max(np.abs(centres)))) else "free",
        "image_width": first["w"], "image_height": first["h"],
        "sensor_width_mm": first["w"] * first["psx"],
        "principal_point_px": frames[0]["principal_point_px"],
        "distortion": {"model": "k1", "k1": k1} if k1 else {"model": "none"},
        "num_frames": len(frames), "first_frame": frames[0]["frame"],
        "path_length": float(steps.sum()),
        "frames": frames,
    }


def selftest():
    """A camera file written from known cameras (a zoom, a gap in the numbers, a shifted principal
    point) must come back as those cameras, and a world point must land on the same pixel through
    the CAHV form and through the truth's projection."""
    rng = np.random.default_rng(3)
    w, h, psx = 480, 270, 0.075
    known, lines = [], ["camsolv-synthetic 1", "# frame ..."]
    for k, index in enumerate((1, 2, 5)):
        q = rng.normal(size=4)
        q /= np.linalg.norm(q)
        a, b, c, d = q
        R = np.array([[a*a+b*b-c*c-d*d, 2*(b*c-a*d), 2*(b*d+a*c)], [2*(b*c+a*d), a*a-b*b+c*c-d*d, 2*(c*d-a*b)],
                      [2*(b*d-a*c), 2*(c*d+a*b), a*a-b*b-c*c+d*d]])
        C = rng.normal(size=3) * 5
        f, hc, vc = 400.0 + 50 * k, 3.0 - k, -2.0 + 0.5 * k
        H, V = f * R[0] + hc * R[2], f * R[1] + vc * R[2]
        known.append((index, R, C, f, hc, vc))
        lines.append("frame %d " % index + " ".join("%.17g" % x for x in [*C, *R[2], *H, *V]) +
                     " %d %d %.17g %.17g 0 0" % (w, h, psx, psx))
    d = tempfile.mkdtemp()
    path = os.path.join(d, "cameras.txt")
    open(path, "w").write("\n".join(lines) + "\n")
    truth = make_truth(read_cameras(path), d, "selftest")
    ok = truth["motion"] == "free" and [fr["frame"] for fr in truth["frames"]] == [1, 2, 5]
    worst = 0.0
    for (index, R, C, f, hc, vc), fr in zip(known, truth["frames"]):
        X = C + R[2] * 10 + rng.normal(size=3)  # a point in front of the camera
        dd = X - C
        depth = dd @ R[2]
        H, V = f * R[0] + hc * R[2], f * R[1] + vc * R[2]
        # CAHV: image coordinates, then pixel-centre coordinates, then the pixel-corner origin
        u0 = dd @ H / depth + (w - 1) / 2.0 + 0.5
        v0 = dd @ V / depth + (h - 1) / 2.0 + 0.5
        Rt, Ct = np.array(fr["R_world_to_camera"]), np.array(fr["C"])
        Xc = Rt @ (X - Ct)
        cx, cy = fr["principal_point_px"]
        u1, v1 = fr["focal_px"] * Xc[0] / Xc[2] + cx, fr["focal_px"] * Xc[1] / Xc[2] + cy
        worst = max(worst, abs(u0 - u1), abs(v0 - v1), abs(fr["focal_px"] - f), np.abs(Rt - R).max())
    ok = ok and worst < 1e-9
    steps = sum(np.linalg.norm(known[i + 1][2] - known[i][2]) for i in range(2))
    ok = ok and abs(truth["path_length"] - steps) < 1e-9
    print("synth_truth selftest: %s (largest difference %.2g)" % ("ok" if ok else "FAILED", worst))
    return 0 if ok else 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", nargs="?")
    ap.add_argument("--out", help="default FOLDER/truth.json")
    ap.add_argument("--name", help="the sequence's name (default the folder's)")
    ap.add_argument("--selftest", action="store_true")
    a = ap.parse_args()
    if a.selftest:
        return selftest()
    if not a.folder:
        ap.error("FOLDER is required")
    truth = make_truth(read_cameras(os.path.join(a.folder, "cameras.txt")), a.folder,
                       a.name or os.path.basename(os.path.normpath(a.folder)))
    out = a.out or os.path.join(a.folder, "truth.json")
    with open(out, "w") as f:
        json.dump(truth, f)
    print("synth_truth: %d frames (%s, path %.4g) written to %s" % (
        truth["num_frames"], truth["motion"], truth["path_length"], out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
