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
#include "store/config.h"
#include "store/current.h"
#include "store/dataset.h"

#include <algorithm>
#include <memory>
#include <unistd.h>

namespace scint {

namespace {

// What a dataset the page does not show by itself is, and where the processing window shows it.
QString NotShownText(const QString& name, int type) {
    QString kind = settings().DatasetTypeName(type).trimmed();
    if (kind.isEmpty()) kind = QStringLiteral("type %1").arg(type);
    QString where;
    if (type == DatasetTypeCode::Gated)
        where = QStringLiteral("Images \u203a Dynamic \u203a \"Cine\" shows it");
    else if (type == DatasetTypeCode::ROI)
        where = QStringLiteral("an image's own menu (a right click on the image) \u203a \"Add ROI\" draws it on that image");
    else if (type == DatasetTypeCode::Curve)
        where = QStringLiteral("Curves \u203a \"View curves\" or \"Insert curve panel\" shows it");
    else if (type == DatasetTypeCode::Profile)
        where = QStringLiteral("Profiles \u203a \"View profiles\" or \"Insert profile panel\" shows it");
    else if (type == DatasetTypeCode::StudyHeader)
        where = QStringLiteral("Text \u203a \"Insert study header\" shows it");
    else if (DatasetTypeCode::IsRenography(type))
        where = QStringLiteral("the Renography menu of a renography study's window shows it (\"Review/reproces all\", "
                               "Report \u203a \"Total report\")");
    else
        where = QStringLiteral("no function of the processing window shows datasets of this type");
    return QStringLiteral("Dataset %1 is a %2 dataset, which a double click does not show: %3.").arg(name, kind, where);
}

}  // namespace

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
        // The page shows no such dataset by itself: the status bar says what it is and where the
        // processing window shows it, rather than leaving an empty page to guess at.
        SetStatusText(NotShownText(catalogue.Name().trimmed(), type));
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
