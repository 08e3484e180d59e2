#!/usr/bin/env python3
"""Writes the DICOM fixtures of the import tests into a folder (argument 1).

The files are made by pydicom and by DCMTK's own tools (dcmconv, dcmodify, dump2dcm, img2dcm),
never by the workstation. Pixel value of frame f at row y, column x: 1000 * (f + 1) + 16 * y + x
(16-bit; step 100 instead of 1000 in the two-phase renogram, whose 180 frames would pass 32767);
8-bit and colour fixtures say their own values. The tests take their expected frames
from dcm2pnm, not from this script.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileDataset, FileMetaDataset
from pydicom.pixel_data_handlers.util import convert_color_space
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian, generate_uid

OUT = sys.argv[1]
NM = "1.2.840.10008.5.1.4.1.1.20"
CT = "1.2.840.10008.5.1.4.1.1.2"
SC = "1.2.840.10008.5.1.4.1.1.7"
ADAC = "1.2.840.113543.6.6.1.3.10002"


def frames16(n, rows, cols, order=None, step=1000):
    order = list(range(n)) if order is None else order
    y, x = np.mgrid[0:rows, 0:cols]
    return np.stack([step * (f + 1) + 16 * y + x for f in order]).astype("<u2")


def base(sop, patient="Hansen^Jens", pid="0506501234", accession="ACC100", series="Lung scan", modality="NM"):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = sop
    meta.MediaStorageSOPInstanceUID = generate_uid()
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = FileDataset(None, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.SOPClassUID = sop
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyDate = "20240305"
    ds.StudyTime = "093000"
    ds.AccessionNumber = accession
    ds.Modality = modality
    ds.StudyDescription = "Lung scan"
    if series is not None:
        ds.SeriesDescription = series
    ds.PatientName = patient
    ds.PatientID = pid
    ds.StudyInstanceUID = generate_uid()
    ds.SeriesInstanceUID = generate_uid()
    return ds


def pixels(ds, arr, bits=16):
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    ds.Rows, ds.Columns = arr.shape[-2], arr.shape[-1]
    ds.BitsAllocated = bits
    ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    ds.PixelData = arr.tobytes()


def save(ds, name, implicit=False):
    path = os.path.join(OUT, name)
    if implicit:
        ds.file_meta.TransferSyntaxUID = ImplicitVRLittleEndian
    ds.is_implicit_VR = implicit
    ds.is_little_endian = True
    ds.save_as(path, write_like_original=False)
    return path


def nm(acq, n, rows=6, cols=8, order=None, step=1000, **kw):
    ds = base(NM, **kw)
    ds.ImageType = ["ORIGINAL", "PRIMARY", acq, "EMISSION"]
    ds.NumberOfFrames = n
    pixels(ds, frames16(n, rows, cols, order, step))
    ds.PixelSpacing = ["3.5", "4"]
    return ds


def item(**values):
    it = Dataset()
    for k, v in values.items():
        setattr(it, k, v)
    return it


# A static NM image of two views, named by the View Code Sequences of its detectors.
ds = nm("STATIC", 2, series="Anterior Posterior views")
ds.NumberOfDetectors = 2
ds.DetectorInformationSequence = Sequence([
    item(ViewCodeSequence=Sequence([item(CodeValue="ANT", CodingSchemeDesignator="SRT", CodeMeaning="anterior")]),
         RadialPosition=["150.7", "151"]),
    item(ViewCodeSequence=Sequence([item(CodeValue="POST", CodingSchemeDesignator="SRT", CodeMeaning="posterior")])),
])
# An Other Patient IDs sequence and an icon image must change nothing.
ds.OtherPatientIDsSequence = Sequence([item(PatientID="99999", IssuerOfPatientID="X")])
icon = item(Rows=2, Columns=2, SamplesPerPixel=1, PhotometricInterpretation="MONOCHROME2", BitsAllocated=8,
            BitsStored=8, HighBit=7, PixelRepresentation=0)
icon.PixelData = bytes(4)
ds.IconImageSequence = Sequence([icon])
ds.NumberOfDetectors = 1
save(ds, "nm_static2.dcm")

# The same file in implicit VR little endian, converted by DCMTK.
subprocess.run(["dcmconv", "+ti", os.path.join(OUT, "nm_static2.dcm"), os.path.join(OUT, "nm_static2_implicit.dcm")],
               check=True)

# Dynamic of two phases: 3 frames of 1 s, then 2 of 10 s.
ds = nm("DYNAMIC", 5, series="Renogram")
ds.PhaseInformationSequence = Sequence([item(NumberOfFramesInPhase=3, ActualFrameDuration=1000),
                                        item(NumberOfFramesInPhase=2, ActualFrameDuration=10000)])
save(ds, "nm_dynamic.dcm")

# Dynamic with two energy windows (4 frames: window 0's two, then window 1's two).
ds = nm("DYNAMIC", 4, series="Dual isotope")
ds.NumberOfEnergyWindows = 2
save(ds, "nm_dynamic_ew.dcm")

# Dynamic with two detectors.
ds = nm("DYNAMIC", 4, series="Two heads")
ds.NumberOfDetectors = 2
save(ds, "nm_dynamic_det.dcm")

# Gated planar: 8 intervals.
ds = nm("GATED", 8, series="MUGA")
ds.NumberOfTimeSlots = 8
ds.HeartRate = 60
save(ds, "nm_gated.dcm")

# Tomographic, two detectors of four views each, the frames of each detector out of order.
ds = nm("TOMO", 8, series="SPECT")
ds.NumberOfDetectors = 2
ds.AngularViewVector = [2, 1, 4, 3, 3, 4, 1, 2]
ds.RotationInformationSequence = Sequence([item(NumberOfFramesInRotation=4, ScanArc=180, RotationDirection="CW",
                                                StartAngle=0, ActualFrameDuration=20000)])
ds.DetectorInformationSequence = Sequence([item(RadialPosition=["200", "201", "202", "203"]),
                                           item(RadialPosition=["210", "211", "212", "213"])])
save(ds, "nm_tomo2det.dcm")

# Gated tomographic, two detectors, two time slots of four views (two per detector).
ds = nm("GATED TOMO", 8, series="Gated SPECT")
ds.NumberOfDetectors = 2
ds.NumberOfTimeSlots = 2
ds.AngularViewVector = [1, 2, 1, 2, 1, 2, 1, 2]
ds.TimeSlotVector = [1, 1, 2, 2, 1, 1, 2, 2]
ds.RotationInformationSequence = Sequence([item(NumberOfFramesInRotation=2, ScanArc=180, RotationDirection="CC")])
save(ds, "nm_gatedtomo2det.dcm")

# Gated tomographic, one detector: frames ordered view by view, placed time slot by time slot.
ds = nm("GATED TOMO", 6, series="Gated one head")
ds.NumberOfTimeSlots = 2
ds.AngularViewVector = [1, 1, 2, 2, 3, 3]
ds.TimeSlotVector = [1, 2, 1, 2, 1, 2]
ds.RotationInformationSequence = Sequence([item(NumberOfFramesInRotation=3, ScanArc=360)])
save(ds, "nm_gatedtomo1det.dcm")

# A CT series of three slices (one file each), of one study and series as a scanner sends them.
thorax_study, thorax_series = generate_uid(), generate_uid()
for k in (1, 2, 3):
    ds = base(CT, series="Thorax", modality="CT", accession="ACC300")
    ds.StudyInstanceUID, ds.SeriesInstanceUID = thorax_study, thorax_series
    ds.ImageType = ["ORIGINAL", "PRIMARY", "AXIAL"]
    ds.InstanceNumber = k
    ds.ImagePositionPatient = ["-100", "-120", str(-50 + 5 * k)]
    ds.SliceLocation = str(-50 + 5 * k)
    ds.SliceThickness = "5"
    ds.PixelSpacing = ["0.9", "0.9"]
    pixels(ds, frames16(1, 8, 8, [k - 1])[0])
    save(ds, "ct_%d.dcm" % k)

# Palette colour: indices 0..47 into a 16-bit palette of 256 entries.
ds = base(SC, series="Palette", modality="OT", accession="ACC400")
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "PALETTE COLOR"
ds.Rows, ds.Columns = 6, 8
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = (np.arange(48, dtype=np.uint8) * 5).tobytes()
idx = np.arange(256)
for tag, lut in (("Red", idx), ("Green", 255 - idx), ("Blue", (idx * 7) % 256)):
    setattr(ds, tag + "PaletteColorLookupTableDescriptor", [256, 0, 16])
    setattr(ds, tag + "PaletteColorLookupTableData", (lut.astype("<u2") * 257).tobytes())
save(ds, "palette.dcm")

# Planar RGB.
ds = base(SC, series="Planar RGB", modality="OT", accession="ACC400")
ds.SamplesPerPixel = 3
ds.PhotometricInterpretation = "RGB"
ds.PlanarConfiguration = 1
ds.Rows, ds.Columns = 6, 8
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
planes = np.stack([np.arange(48) * 2, 200 - np.arange(48) * 3, np.arange(48) * 5 % 256]).astype(np.uint8)
ds.PixelData = planes.tobytes()
save(ds, "rgb_planar.dcm")

# The two series of a two-phase renogram: 60 frames of 1 s, then 120 of 10 s.
for name, n, first, acc in (("S1 Renogram", 60, 0, "ACC500"), ("S2 Renogram_SG2", 120, 60, "ACC500")):
    ds = nm("DYNAMIC", n, rows=4, cols=4, order=list(range(first, first + n)), step=100, series=name, accession=acc)
    ds.PhaseInformationSequence = Sequence([item(NumberOfFramesInPhase=n, ActualFrameDuration=1000 if first == 0 else 10000)])
    save(ds, "%s.dcm" % name.split()[0].lower())

# Another two-phase renogram's second series under the same accession number and name.
ds = nm("DYNAMIC", 120, rows=4, cols=4, order=list(range(180, 300)), step=100, series="S2 Renogram_SG2",
        accession="ACC500")
save(ds, "s2_other.dcm")

# Three renograms of one patient, accession number, study and series description ("Renogram"), each
# its own acquisition (study, series and instance UIDs of its own): the second of as many frames
# as the first, the third shorter.
for name, n, first in (("reno_a", 12, 0), ("reno_b", 12, 20), ("reno_c", 8, 40)):
    ds = nm("DYNAMIC", n, rows=4, cols=4, order=list(range(first, first + n)), step=100, series="Renogram",
            accession="ACC910")
    save(ds, name + ".dcm")
# The first sent again as DCMTK writes it: a new SOP instance of the same series.
shutil.copy(os.path.join(OUT, "reno_a.dcm"), os.path.join(OUT, "reno_a_resent.dcm"))
subprocess.run(["dcmodify", "-nb", "-gin", os.path.join(OUT, "reno_a_resent.dcm")], check=True)

# ADAC's private NM object: the dataset name takes the instance number.
ds = nm("STATIC", 1, series="Abcdefghijklmno", accession="ACC600")
ds.SOPClassUID = ADAC
ds.file_meta.MediaStorageSOPClassUID = ADAC
ds.InstanceNumber = 12
save(ds, "adac.dcm")

# No series description: the dataset is named "image" and the instance number.
ds = nm("STATIC", 1, series=None, accession="ACC600")
ds.InstanceNumber = 7
save(ds, "noname.dcm")

# Made by DCMTK from a dump: a static NM image with a nested sequence, then changed by dcmodify.
dump = os.path.join(OUT, "dumped.txt")
with open(dump, "w") as f:
    f.write("""(0002,0010) UI =LittleEndianExplicit
(0008,0008) CS [ORIGINAL\\\\PRIMARY\\\\STATIC]
(0008,0016) UI =NuclearMedicineImageStorage
(0008,0018) UI [1.2.3.4.5]
(0008,0020) DA [20230102]
(0008,0050) SH [ACC700]
(0008,0060) CS [NM]
(0008,1032) SQ (Sequence with undefined length #=1)
  (fffe,e000) na (Item with undefined length #=1)
    (0008,0100) SH [X1]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0008,103e) LO [Dumped]
(0010,0010) PN [Doe^Jane]
(0010,0020) LO [PID700]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 16
(0028,0101) US 16
(0028,0102) US 15
(0028,0103) US 0
(7fe0,0010) OW 0001\\0002\\0003\\0004
""")
subprocess.run(["dump2dcm", "+E", dump, os.path.join(OUT, "dumped.dcm")], check=True)
subprocess.run(["dcmodify", "-nb", "-m", "(0010,0010)=Doe^Joan", os.path.join(OUT, "dumped.dcm")], check=True)

# img2dcm: a secondary capture from a 24-bit BMP of 8 x 6 pixels, pixel i = (3i, 255 - 3i, 7i % 256).
bmp = os.path.join(OUT, "img.bmp")
rows = []
for y in range(6):
    row = b""
    for x in range(8):
        i = 6 * 0 + y * 8 + x
        row += bytes([(7 * i) % 256, 255 - 3 * i, 3 * i])  # blue, green, red
    rows.append(row)
data = b"".join(reversed(rows))  # bottom-up, rows of 24 bytes need no padding
header = b"BM" + (54 + len(data)).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little")
info = (40).to_bytes(4, "little") + (8).to_bytes(4, "little") + (6).to_bytes(4, "little") + (1).to_bytes(2, "little") \
    + (24).to_bytes(2, "little") + bytes(4) + len(data).to_bytes(4, "little") + bytes(16)
with open(bmp, "wb") as f:
    f.write(header + info + data)
subprocess.run(["img2dcm", "-i", "BMP", "-k", "AccessionNumber=ACC800", "-k", "SeriesDescription=Captured",
                "-k", "PatientID=PID800", bmp, os.path.join(OUT, "img2dcm.dcm")], check=True)

# Counts above what a dataset's 16 signed bits hold: unsigned values up to 65535.
ds = nm("STATIC", 1, rows=4, cols=4, series="Hot spot", accession="ACC110")
ds.PixelData = np.array([0, 1, 100, 32766, 32767, 32768, 40000, 65535, 5, 6, 7, 8, 50000, 9, 10, 11],
                        dtype="<u2").tobytes()
save(ds, "nm_hot.dcm")

# Signed CT values (Pixel Representation 1) from -1024 up to 1200.
ds = base(CT, series="Signed", modality="CT", accession="ACC310")
ds.InstanceNumber = 1
pixels(ds, np.linspace(-1024, 1200, 64).astype("<i2").reshape(8, 8))
ds.PixelRepresentation = 1
save(ds, "ct_signed.dcm")

# Colour in full-range YBR, made from an RGB ramp by pydicom: one frame and two, samples
# interleaved and in planes; YBR_FULL_422 keeps the chroma of every second pixel.
rng = np.random.default_rng(7)
rgb = rng.integers(0, 256, size=(2, 6, 8, 3), dtype=np.uint8)
ybr = convert_color_space(rgb, "RGB", "YBR_FULL")


def colour(name, pi, data, frames, planar=0, accession="ACC410", bits=8, samples=3):
    ds = base(SC, series=name.split(".")[0], modality="OT", accession=accession)
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = pi
    if samples > 1:
        ds.PlanarConfiguration = planar
    ds.Rows, ds.Columns = 6, 8
    ds.BitsAllocated = ds.BitsStored = bits
    ds.HighBit = bits - 1
    ds.PixelRepresentation = 0
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = data
    save(ds, name)


for frames in (1, 2):
    sfx = "" if frames == 1 else "_2f"
    colour("ybr" + sfx + ".dcm", "YBR_FULL", ybr[:frames].tobytes(), frames)
    colour("ybrplanar" + sfx + ".dcm", "YBR_FULL", ybr[:frames].transpose(0, 3, 1, 2).tobytes(), frames, planar=1)
    pairs = ybr[:frames].reshape(frames, 6, 4, 2, 3)
    sub = np.stack([pairs[..., 0, 0], pairs[..., 1, 0], pairs[..., 0, 1], pairs[..., 0, 2]], axis=-1)
    colour("ybr422" + sfx + ".dcm", "YBR_FULL_422", sub.tobytes(), frames)
# Colour encodings that are refused.
colour("ybrpartial.dcm", "YBR_PARTIAL_422", sub[:1].tobytes(), 1, accession="ACC420")
colour("hsv.dcm", "HSV", rgb[:1].tobytes(), 1, accession="ACC420")
colour("argb.dcm", "ARGB", bytes(6 * 8 * 4), 1, accession="ACC420", samples=4)
colour("rgb16.dcm", "RGB", rgb[:1].astype("<u2").tobytes(), 1, accession="ACC420", bits=16)

# Big endian: refused.
ds = nm("STATIC", 1, series="Big", accession="ACC900")
ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.2"
ds.is_implicit_VR = False
ds.is_little_endian = False
ds.save_as(os.path.join(OUT, "bigendian.dcm"), write_like_original=False)

# Planar RGB with an overlay plane whose header claims 32767 x 32767 values of 32767 bits while
# its data holds two zero bytes.
ds = base(SC, series="Overlay", modality="OT", accession="ACC430")
ds.SamplesPerPixel = 3
ds.PhotometricInterpretation = "RGB"
ds.PlanarConfiguration = 1
ds.Rows, ds.Columns = 6, 8
ds.BitsAllocated = ds.BitsStored = 8
ds.HighBit = 7
ds.PixelRepresentation = 0
ds.PixelData = planes.tobytes()
ds.add_new(0x60000010, "US", 0x7FFF)
ds.add_new(0x60000011, "US", 0x7FFF)
ds.add_new(0x60000100, "US", 0x7FFF)
ds.add_new(0x60003000, "OW", bytes(2))
save(ds, "rgb_overlay.dcm")

# Philips private place of the file's frame (slice or interval) far below 1.
for name, tag in (("philips_slice_min.dcm", 0x2001100A), ("philips_interval_min.dcm", 0x20011008)):
    ds = nm("GATED", 1, series="Private place", accession="ACC130")
    ds.add_new(0x20010010, "LO", "Philips Imaging DD 001")
    ds.add_new(0x20011017, "UL", 1)
    ds.add_new(tag, "IS", "-2147483648")
    save(ds, name)

# 32 bits allocated per value: refused.
ds = nm("STATIC", 1, series="Wide", accession="ACC140")
pixels(ds, frames16(1, 6, 8).astype("<u4"), bits=32)
save(ds, "nm_32bit.dcm")
