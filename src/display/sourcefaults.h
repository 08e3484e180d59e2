#pragma once
// Why an opened dataset cannot be shown or be the source of a function. An image that a page
// shows or a function reads is refused, with the message, when its file is not laid out as its
// header says: a page would read missing frames as zeros and size its buffers from a frame count
// no file holds. Every message names the dataset as the catalogue lists it: a damaged header's
// own name may be empty or random bytes.
#include "store/datafilecheck.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace scint {

class Image;

// The whole frames the image's file holds behind its blocks (measured as FileSize).
int64_t FramesPresent(const Image& image);
// The frame count the header names: its own, 0 or below when damaged (the image raises it to 1).
int FramesNamed(const Image& image);
// True when the file holds every frame its header names and the header names at least one.
bool HoldsNamedFrames(const Image& image);

// The name the catalogue lists for the dataset file at `path` (a dataset's file is named by its
// Dataset ID); the file's own name when no dataset of the catalogue has that file.
QString ListedDatasetName(const QString& path);
// The listed name of the image's dataset (its header's name for an image from a report).
QString ListedDatasetName(const Image& image);

// Where dataset files are read from and that every workstation on one catalogue must read the
// same folder: the hint beside a file the catalogue lists that is not there.
QString DataFolderHint();
// Why the dataset file at `path` could not be opened, given the error of OpenRegularFile: it is
// no regular file, or it cannot be opened (not readable; missing, told with its path and the
// data folder's hint).
QString DatasetOpenFault(const QString& path, int failure);
// Opens a dataset file for reading into *fd and reads its three blocks, without waiting on a
// pipe or a device put in its place. False with the refusal in *error (when given), naming the
// dataset as the catalogue lists it: its file cannot be opened or is not a regular file (*fd is
// -1), or it holds no complete header (*fd stays open, for its owner to close). FileVer is
// not changed.
bool OpenListedDataset(const QString& path, int* fd, DatasetBlocks* b, QString* error);

// Why the dataset file open at fd (opened from `path`) is not laid out as its header `h` says,
// measured on the descriptor, whatever the path names by now (see DatasetLayoutFault); empty when
// it is. Every image checks its file here before it sizes anything from the header.
QString OpenedLayoutFault(const QString& path, int fd, const NMdataset_entry& h);

// Opens the dataset file at `path` again for an image that was made from it and has closed it
// since; `made` is the header the image read then, as the file held it. Every save replaces a
// dataset's file by a rename, so the path may by now name a file written since: the image reads
// on only from a file whose header is the one it was made from and that is laid out as that
// header says. The fields that the workstation rewrites in a dataset that is being shown, with
// its pixels as they are (the name, the fusion offset in `position`, the mark of a converted CT
// series in `systemname`), may differ. The descriptor, or -1 (when the file cannot be opened,
// is no regular file or holds another dataset), with the reason in *why when given.
int ReopenDataset(const QString& path, const NMdataset_entry& made, QString* why = nullptr);
// True when two headers describe the same dataset as ReopenDataset asks.
bool SameDatasetHeader(const NMdataset_entry& a, const NMdataset_entry& b);
// A digest of what SameDatasetHeader compares: equal digests for the same dataset.
QByteArray DatasetHeaderDigest(const NMdataset_entry& h);

// Why an opened dataset cannot be the source of a function; empty when it can.
// SourceFileFault: its file does not hold the frames its header names, or the header names
// none ("Dataset <name> does not hold its slices", or its frames); or the file is not laid out
// as its header says (see DatasetLayoutFault); or the image's file cannot be opened again.
// SourceMatrixFault: a function that computes across rows and columns needs at least 2 x 2
// pixels.
// SourcePixelSizeFault: a function that computes with the pixel width (and, with `spacing`,
// the slice spacing) needs it known: a number from kMinPixelSize to kMaxPixelSize mm.
QString SourceFileFault(const Image& image);
QString SourceMatrixFault(const Image& image);
QString SourcePixelSizeFault(const Image& image, bool spacing);

}  // namespace scint
