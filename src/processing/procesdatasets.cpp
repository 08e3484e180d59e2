// One dataset shown on the page of a processing window, as the main window asks when it opens a
// window on it: each dataset type in its own layout. Every image made here checks its file
// against its header before it reads anything (see Image::Open): a dataset the functions refuse
// is not shown either, and the user reads the same message.
#include "processing/processwindow.h"

#include "display/displaymanager.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/sourcefaults.h"
#include "platform/messages.h"
#include "platform/system.h"
#include "processing/framelayout.h"
#include "processing/pagegeometry.h"
#include "store/current.h"
#include "store/dataset.h"

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace scint {

void TProcesWindow::ShowDataset(const QString& datasetId) {
    if (!current().backend || datasetId.isEmpty()) return;
    Dataset catalogue(*current().backend);
    const QString path = catalogue.GetFilename(datasetId);
    if (path.isEmpty()) return;
    const int type = catalogue.Type();
    WaitCursor wait;
    switch (type) {
    case DatasetTypeCode::Static:
    case DatasetTypeCode::Derived:
    case 5:
        ShowStaticDataset(path, false);
        break;
    case DatasetTypeCode::Dynamic:
        ShowDynamicDataset(path);
        break;
    case DatasetTypeCode::Tomographic:
    case DatasetTypeCode::GatedTomographic:
        ShowVolumeDataset(path);
        break;
    case DatasetTypeCode::RGB:
        ShowRGBDataset(path);
        break;
    case DatasetTypeCode::Report:
        ShowReportDataset(path);
        break;
    default:
        break;
    }
    InvalidatePage();
}

bool TProcesWindow::ShowStaticDataset(const QString& path, bool framelabel) {
    QString error;
    std::unique_ptr<Image> image = Image::Open(displaymanager.get(), path, 0, &error);
    if (!image) {
        ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
        return false;
    }
    image->Read(1);
    int bw = 0, bh = 0;
    displaymanager->GetEmptyDisplaySize(bw, bh);
    const BandFit fit = FitImageToBand(bw, bh, image->width, image->height);
    if (!fit.fits) return false;
    int w = fit.width, h = fit.height;
    image->AcceptSize(w, h);
    image->SetSize(w, h);
    image->Resize(fit.zoom, 1);
    Image* shown = image.get();
    if (displaymanager->PlaceObject(image) != 0) return false;
    shown->Close();
    shown->selectmark = shown->selectmark ? 0 : 1;
    if (framelabel) shown->AddFrameNbr();
    shown->Show();
    return true;
}

void TProcesWindow::ShowDynamicDataset(const QString& path) {
    QString error;
    if (ShowDatasetFrames(*displaymanager, path, &error) < 0)
        ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
}

void TProcesWindow::ShowVolumeDataset(const QString& path) {
    DatasetBlocks blocks;
    {
        int fd = -1;
        QString error;
        const bool read = OpenListedDataset(path, &fd, &blocks, &error);
        if (fd >= 0) ::close(fd);
        if (!read) {
            ShowMessage(error);
            return;
        }
    }
    const NMdataset_entry& header = blocks.header;
    if (header.pixeldepth == 0) {
        // Raw acquisitions: one image of the projections, played as a cine.
        if (ShowStaticDataset(path, true)) CineOn();
        return;
    }
    ShowVolumeViews(path);
}

void TProcesWindow::ShowRGBDataset(const QString& path) {
    QString error;
    std::unique_ptr<RGBImage> image = RGBImage::Open(displaymanager.get(), path, 0, &error);
    if (!image) {
        ShowMessage(error.isEmpty() ? QStringLiteral("Unable to read %1").arg(path) : error);
        return;
    }
    int w = image->width, h = image->height;
    image->AcceptSize(w, h);
    if (pagewidth < w + 8 || pageheight < h + 8) {
        pagewidth = std::max(pagewidth, w + 8);
        pageheight = std::max(pageheight, h + 8);
        displaymanager->SetPageSize(pagewidth, pageheight);
        pagewidth = displaymanager->pagewidth;
        pageheight = displaymanager->pageheight;
        SetDocumentPosition();
        SetScrollRange();
    }
    RGBImage* shown = image.get();
    if (RGBImage::GetDisplayPosition(image) != 0) {
        ShowMessage(QStringLiteral("No room for image on display"));
        return;
    }
    shown->Show();
    pacsfilename = path;
}

void TProcesWindow::ShowReportDataset(const QString& path) {
    pageloading = true;
    LoadReportFile(path);
    pageloading = false;
}

}  // namespace scint
