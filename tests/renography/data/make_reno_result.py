#!/usr/bin/env python3
"""Lays out renography result datasets byte by byte from the documented layout, as the oracle for
the analysis's reader and writer.

Usage: make_reno_result.py OUTDIR

Writes into OUTDIR:
  current.dat         a result dataset of the current version (SCINT403): blocks, the 214-byte
                      study-data record at 512, the ten records from 726, curve slots at
                      2048 + (k - 1) * 1024 for k = 1, 3, 65 and 106 (the file ends with slot 106)
  v390.dat            the same analysis in a file of version 390: the 216-byte record (two bytes
                      before lastFrame that readers skip), the records from 728, the header in
                      the old layout (systemname where hdr2offset is now), junk after a NUL
  v390_rewritten.dat  what v390.dat must hold after the analysis has written itself back: the
                      current version text, study block and header in the current layout, the
                      214-byte record and the records from 726; the two bytes at 1318 keep what
                      the old layout left there; the slots are untouched
  v380.dat            version 380: texts in code page 850
  expected.json       the values laid out above
  damaged/<name>      current.dat damaged in 29 ways (damaged_variants below): cut short, records
                      or curve slots holding what is no number, counts outside their ranges,
                      kidney words with bits no writer sets, values the report prints that no
                      kidney has (negative, or numbers such as 1e30), random bytes, and twice its
                      length
"""
import json
import os
import random
import struct
import sys

# ---------------------------------------------------------------- fields


def text(s, width, codec="cp1252", junk=b""):
    raw = s.encode(codec)
    field = raw + b"\0" + junk
    assert len(field) <= width, (s, width)
    return field + b"\0" * (width - len(field))


def patient_block(version, name="M\u00fcller^Eva", pid="190101-1234", codec="cp1252"):
    b = text(name, 27, codec) + text(pid, 15) + struct.pack("<hhh", 1950, 3, 14)
    b += text(version, 12) + b"F" + b"\0\0\0"
    assert len(b) == 64
    return b


def study_block(codec="cp1252"):
    b = text("Renography", 27, codec) + struct.pack("<6h", 2024, 3, 14, 10, 30, 0)
    b += text("Tc-99m", 20) + text("200 MBq", 10) + text("", 70) + text("ACC123", 17) + b"\0" * 36
    assert len(b) == 192
    return b


HEADER_NAME = "DTPA reno/data"


def header_block(version):
    """The dataset header; systemname follows time directly before version 403."""
    h = bytearray(256)
    h[0:16] = text(HEADER_NAME, 16)
    h[16] = 16  # type: DTPA result
    struct.pack_into("<h", h, 42, 0)  # nframes
    h[209:213] = text("NM", 4)
    struct.pack_into("<3h", h, 213, 10, 30, 0)  # time
    if version >= 403:
        struct.pack_into("<i", h, 219, 0)  # hdr2offset
        h[223:256] = text("BRIGHTVIEW", 33)
    else:
        h[219:252] = text("BRIGHTVIEW", 33)
    return bytes(h)


STUDY = dict(
    patientName="M\u00fcller^Eva", patientID="140350-1234", extraText1="carried",
    height=172, weight=68, diuresis=2.5, kidneyWord=[1 | 0x20000, 1 | 0x10000 | 0x80000],
    processed=1, corrFlags=4, studyName="Renography \u00e9", studyDate="2024-03-14",
    studyTime="10:30", extraText2="x2", tracer="99mTc-DTPA", lastFrame=180,
    extraText3="third text", extraText4="AB",
)

TEXTS = [("patientName", 36), ("patientID", 16), ("extraText1", 12)]
TEXTS2 = [("studyName", 36), ("studyDate", 12), ("studyTime", 10), ("extraText2", 10), ("tracer", 16)]
TEXTS3 = [("extraText3", 30), ("extraText4", 10)]


def study_data(old, codec="cp1252", junk=False):
    d = STUDY
    b = b""
    for k, w in TEXTS:
        b += text(d[k], w, codec, b"J" if (junk and k == "extraText1") else b"")
    b += struct.pack("<iif", d["height"], d["weight"], d["diuresis"])
    b += struct.pack("<ii", *d["kidneyWord"]) + struct.pack("<BB", d["processed"], d["corrFlags"])
    for k, w in TEXTS2:
        b += text(d[k], w, codec)
    if old:
        b += b"\xab\xcd"  # the two bytes version 390 files hold before lastFrame
    b += struct.pack("<i", d["lastFrame"])
    for k, w in TEXTS3:
        b += text(d[k], w, codec)
    assert len(b) == (216 if old else 214), len(b)
    return b


# The ten records: every int32 field and every float32 field gets its own value.
ROI = dict(nbrROIs=8, roiPixels=[400, 380, 900, 150, 120, 110, 1500, 140] + [0] * 7 + [77], nbrFrames=180)
WINDOWS = dict(
    firstPass=[[i + 1, i + 10, i + 30] for i in range(8)], spare1=[-1, -2, -3, -4],
    uptakeWindow=[[2, 12], [3, 14]], spare2=[99, 98],
)
PLASMA = [11.0, 5000.5, 250.25, 180.125, 900.0, 450.5, 0.75, 0.0125]
CORR = [0.125, -0.25, 0.3125, 0.4375, 0.8, 0.05, 0.4, 1.05]
CIRC = [[5, 25, 6.5, -1.0, 3.25, -2.0, 4.75, -3.0, 0.18, -4.0, 2.5, 0.125],
        [6, 27, 7.5, -1.5, 3.5, -2.5, 5.25, -3.5, 0.2, -4.5, 2.0, 0.25]]
UPTAKE = [[30.0 + i + 15 * k for i in range(15)] for k in range(2)]
TRANSPORT = [[0.01 * (i + 1) + k for i in range(13)] for k in range(2)]


def records():
    b = struct.pack("<i", ROI["nbrROIs"]) + struct.pack("<16i", *ROI["roiPixels"]) + struct.pack("<i", ROI["nbrFrames"])
    assert len(b) == 72
    w = b"".join(struct.pack("<3i", *fp) for fp in WINDOWS["firstPass"])
    w += struct.pack("<4i", *WINDOWS["spare1"])
    w += b"".join(struct.pack("<2i", *u) for u in WINDOWS["uptakeWindow"]) + struct.pack("<2i", *WINDOWS["spare2"])
    assert len(w) == 136
    b += w
    b += struct.pack("<8f", *PLASMA) + struct.pack("<8f", *CORR)
    for c in CIRC:
        b += struct.pack("<2i10f", *c)
    for u in UPTAKE:
        b += struct.pack("<15f", *u)
    for t in TRANSPORT:
        b += struct.pack("<13f", *t)
    assert len(b) == 592, len(b)
    return b


SLOTS = {
    1: [1.5 * i for i in range(256)],
    3: [1000.0 - 2.0 * i for i in range(256)],
    65: [float(i * i) for i in range(60)] + [0.0] * 196,
    106: [0.25 * (i % 60) for i in range(256)],
}


def slot_offset(k):
    return 2048 + (k - 1) * 1024


def lay_out(version, old, codec="cp1252", junk=False):
    f = bytearray(slot_offset(106) + 1024)
    f[0:64] = patient_block("SCINT%d" % version, codec=codec)
    f[64:256] = study_block(codec)
    f[256:512] = header_block(version)
    sd = study_data(old, codec, junk)
    f[512:512 + len(sd)] = sd
    rec = records()
    f[512 + len(sd):512 + len(sd) + len(rec)] = rec
    for k, values in SLOTS.items():
        f[slot_offset(k):slot_offset(k) + 1024] = struct.pack("<256f", *values)
    return f


# Offsets in current.dat: the study data at 512 (diuresis at 584, the kidney words at 588 and 592,
# processed at 596), the records at 726 (nbrROIs, then roiPixels from 730, nbrFrames at 794) up
# to 1318: roiData 72 bytes, windows 136, plasma 32, corrFactors 32, then the right and left
# circulation (48 each), uptake (60 each) and transport (52 each) records.
DIURESIS, KIDNEYWORDS, PROCESSED, RECORDS, RECORDS_END = 584, 588, 596, 726, 1318
NBRROIS, ROIPIXELS, NBRFRAMES = 726, 730, 794
CIRCULATION_AT = RECORDS + 72 + 136 + 32 + 32
UPTAKE_AT = CIRCULATION_AT + 2 * 48
TRANSPORT_AT = UPTAKE_AT + 2 * 60
assert TRANSPORT_AT + 2 * 52 == RECORDS_END


def circulation(kidney, field):
    """Offset of a float of kidney's circulation record: fitStart, fitEnd, delay, spare, plateau,
    spare, tailTime, ..."""
    return CIRCULATION_AT + 48 * kidney + 4 * ["fitStart", "fitEnd", "delay", "s1", "plateau", "s2",
                                           "tailTime"].index(field)


def uptake(kidney, field):
    """kidneyPeakTime, uptakeConstant, 3 spares, gfr, spare, rpf, 3 spares, gfrByFraction, ..."""
    return UPTAKE_AT + 60 * kidney + 4 * ["kidneyPeakTime", "uptakeConstant", "s1", "s2", "s3", "gfr", "s4",
                                       "rpf", "s5", "s6", "s7", "gfrByFraction"].index(field)


def transport(kidney, field):
    """fraction, spare, pelvis2MTT, pelvis2Share, transportUptake, spare, t1, spare, t2, spare,
    pelvisMTT, ..."""
    return TRANSPORT_AT + 52 * kidney + 4 * ["fraction", "s1", "pelvis2MTT", "pelvis2Share", "transportUptake",
                                          "s2", "t1", "s3", "t2", "s4", "pelvisMTT"].index(field)


def damaged_variants(current):
    c = bytes(current)
    nan, neginf = float("nan"), float("-inf")

    def put(fmt, offset, value, base=c):
        f = bytearray(base)
        struct.pack_into(fmt, f, offset, value)
        return bytes(f)

    def floats(value, *offsets):
        f = bytearray(c)
        for offset in offsets:
            struct.pack_into("<f", f, offset, value)
        return bytes(f)

    def records(word):
        f = bytearray(c)
        f[RECORDS:RECORDS_END] = word * ((RECORDS_END - RECORDS) // 4)
        return bytes(f)

    def slot(k, word):
        f = bytearray(c)
        f[slot_offset(k):slot_offset(k) + 1024] = word * 256
        return bytes(f)

    noise = random.Random(44)
    scrambled = bytearray(c)
    scrambled[512:RECORDS_END] = bytes(noise.randrange(256) for _ in range(RECORDS_END - 512))
    unprocessed = put("<B", PROCESSED, 0)
    return {
        "cut512": c[:512],
        "cut600": c[:600],
        "cut1000": c[:1000],
        "cut_end100": c[:-100],
        "records_ff": records(b"\xff\xff\xff\xff"),
        "records_nan": records(struct.pack("<f", nan)),
        "records_7fffffff": records(struct.pack("<i", 0x7FFFFFFF)),
        "records_neginf": records(struct.pack("<f", neginf)),
        "frames32767": put("<i", NBRFRAMES, 32767),
        "frames0": put("<i", NBRFRAMES, 0),
        # One frame: not even the first pass's 60 one-second frames.
        "frames1": put("<i", NBRFRAMES, 1),
        # Kidney words of every bit: only bit 0 and the report switches 16 to 19 are ever set.
        "kidneys_ffffffff": put("<i", KIDNEYWORDS + 4, -1, put("<i", KIDNEYWORDS, -1)),
        "rois0": put("<i", NBRROIS, 0),
        "rois9": put("<i", NBRROIS, 9),
        "pixels_negative": put("<i", ROIPIXELS + 8, -5),
        "diuresis_nan": put("<f", DIURESIS, nan),
        "slot65_nan": put("<f", slot_offset(65) + 40, nan),
        "slot106_neginf": put("<f", slot_offset(106) + 1020, neginf),
        "slot1_ff": slot(1, b"\xff\xff\xff\xff"),
        # Processed, but ending with slot 72: the slots through 99 of every first processing missing.
        "processed_short": c[:slot_offset(73)],
        # Not processed, 8 ROIs, but ending with slot 70: the phase-1 curves of roi7 and roi8 missing.
        "unprocessed_short": unprocessed[:slot_offset(71)],
        # Finite values the report would print as they stand.
        "gfr_minus50": floats(-50.0, uptake(0, "gfr")),
        "gfr_1e30": floats(1e30, uptake(1, "gfr")),
        "plasmaflow_1e30": floats(1e30, uptake(0, "gfrByFraction")),
        "uptake_3e38": floats(3e38, uptake(0, "uptakeConstant"), uptake(1, "uptakeConstant"), uptake(0, "rpf"),
                              uptake(1, "rpf")),
        "transit_minus1e9": floats(-1e9, transport(1, "t1"), transport(1, "t2"), transport(1, "pelvisMTT"),
                                   transport(1, "pelvis2MTT")),
        "vascular_minus1e9": floats(-1e9, circulation(0, "plateau"), circulation(0, "tailTime")),
        "random": bytes(scrambled),
        "doubled": c + c,
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    current = lay_out(403, old=False)
    v390 = lay_out(390, old=True, junk=True)
    v380 = lay_out(380, old=True, codec="cp850")

    # The rewrite: current blocks and record layout over the old file.
    rewritten = bytearray(v390)
    rewritten[0:512] = current[0:512]
    rewritten[512:512 + 214 + 592] = current[512:512 + 214 + 592]
    # 1318..1319 keep the last two bytes of the old left transport record.
    assert rewritten[1318:1320] == v390[1318:1320]

    for name, data in (("current.dat", current), ("v390.dat", v390), ("v390_rewritten.dat", rewritten),
                       ("v380.dat", v380)):
        with open(os.path.join(out, name), "wb") as fh:
            fh.write(bytes(data))
    os.makedirs(os.path.join(out, "damaged"), exist_ok=True)
    variants = damaged_variants(current)
    assert len(variants) == 29
    for name, data in variants.items():
        with open(os.path.join(out, "damaged", name), "wb") as fh:
            fh.write(data)
    expected = dict(study=STUDY, roi=ROI, windows=WINDOWS, plasma=PLASMA, corr=CORR, circulation=CIRC,
                    uptake=UPTAKE, transport=TRANSPORT, slots={str(k): v for k, v in SLOTS.items()},
                    fileSize=len(current))
    with open(os.path.join(out, "expected.json"), "w") as fh:
        json.dump(expected, fh)


if __name__ == "__main__":
    main()
