// The mouse over the page: presses of each button in every interaction mode (rubber band,
// pending move or resize, pan and align drags, the XY cursor), plain moves, double clicks,
// the wheel, and the selection commands. Only the ends of moves, resizes and pans write
// protocol lines; every other gesture leaves the protocol alone.
#include "display/dualimage.h"
#include "display/dualvolumeimage.h"
#include "display/image.h"
#include "display/rgbimage.h"
#include "display/volumeimage.h"
#include "processing/framesteps.h"
#include "processing/processwindow.h"
#include "protocol/protocolstate.h"

#include <QAction>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace scint {

namespace {

// The types this page handles as an Image with XY cursor lines. RGB images, panels and text fields
// give false, and so does the negative type a lookup can return, so callers may pass the result of
// GetObjectType unchecked.
bool IsCursorType(int type) {
    return type == kDisplayImage || type == kDisplayDualImage || type == kDisplayVolumeImage ||
           type == kDisplayDualVolumeImage;
}

// The page-view rectangle of an object holds (X, Y).
bool Inside(const DisplayObject& o, double X, double Y) {
    // Half-open on both axes: an object at xpos 10 with width 5 holds X from 10 up to, but not
    // including, 15. An object of width or height 0 holds nothing.
    return X >= o.xpos && X < o.xpos + o.width && Y >= o.ypos && Y < o.ypos + o.height;
}

// Rounds toward zero, not down: 3.9 gives 3 and -0.5 gives 0, so a mouse less than one pixel left
// of or above the page still counts as column or row 0.
int Trunc(double v) { return static_cast<int>(std::trunc(v)); }

}  // namespace

// ---------------------------------------------------------------- events of the page view

void TReportImage::mousePressEvent(QMouseEvent* e) {
    window_->ReportImageMouseDown(e->button(), e->modifiers(), e->position().x(), e->position().y());
}

void TReportImage::mouseMoveEvent(QMouseEvent* e) {
    // Passes the set of held buttons, since button() is always NoButton for a move.
    // ReportImageMouseMove needs the set to tell a drag from hovering.
    window_->ReportImageMouseMove(e->buttons(), e->modifiers(), e->position().x(), e->position().y());
}

void TReportImage::mouseDoubleClickEvent(QMouseEvent* e) {
    // The second press of a double click is a press as well.
    window_->ReportImageMouseDown(e->button(), e->modifiers(), e->position().x(), e->position().y());
    // Runs after the press has been handled, so any mode that press ended or cursor it grabbed is
    // already settled when the menu command starts.
    if (e->button() == Qt::LeftButton) window_->ReportImageDblClick();
}

void TReportImage::wheelEvent(QWheelEvent* e) {
    // A step the page does not take is offered to the window (a bound RGB image).
    if (!window_->ReportImageMouseWheel(e->angleDelta().y())) window_->FormMouseWheel(e->angleDelta().y());
    // Handled or not, the wheel over the page never scrolls it.
    e->accept();
}

// ---------------------------------------------------------------- feedback

void TProcesWindow::ShowFeedbackRect(const QRectF& r) {
    if (!Rectangle1) return;
    // A band drawn up or to the left has a size of zero or less. It is hidden rather than shown
    // with swapped corners, which matches EndRubberband selecting nothing for it.
    if (r.width() <= 0 || r.height() <= 0) {
        Rectangle1->hide();
        return;
    }
    Rectangle1->setGeometry(Trunc(r.left()), Trunc(r.top()), Trunc(r.width()), Trunc(r.height()));
    Rectangle1->show();
    Rectangle1->raise();
}

void TProcesWindow::HideFeedbackRect() {
    if (Rectangle1) Rectangle1->hide();
}

void TProcesWindow::SetMouseCursor(Qt::CursorShape shape) { ReportImage->setCursor(shape); }

// ---------------------------------------------------------------- presses

void TProcesWindow::ReportImageMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, double X, double Y) {
    // While a text is being edited, presses of every button are dropped here, before any mode flag
    // is read, so a pending mode is still pending when editing ends.
    if (textfieldediting || imagetextediting) return;
    const bool recording = ProtocolRecording();
    const bool replaying = ProtocolReplaying();
    const bool shifted = (shift & Qt::ShiftModifier) != 0;

    // The right button cancels one mode per press, in a fixed order: rubber band, move, text field
    // or resize, pan. Only when none of them is active does it open the popup menu for the object
    // under the mouse.
    if (button == Qt::RightButton) {
        if (rubberband) {
            HideFeedbackRect();
            rubberband = false;
            return;
        }
        if (movepending) {
            // A recorded move must be finished.
            if (recording) return;
            movepending = false;
            pendingobject_ = ObjectHandle();
            HideFeedbackRect();
            return;
        }
        // Both flags are cleared by one press, but only a resize has a pending object and a
        // visible rectangle to drop. While recording, the press is swallowed and the mode stays
        // active.
        if (textfieldpending || resizepending) {
            if (recording) return;
            textfieldpending = false;
            if (resizepending) {
                resizepending = false;
                pendingobject_ = ObjectHandle();
                HideFeedbackRect();
            }
            return;
        }
        if (panmode) {
            EndPan();
            return;
        }
        const int type = displaymanager->GetObjectType(Trunc(X), Trunc(Y));
        if (type < 0) return;
        // Cleared before the menu opens, because a later move with the left button held would
        // otherwise go on dragging the cursor lines.
        dragxline = dragyline = false;
        OpenPopup(type, ReportImage->mapToGlobal(QPoint(Trunc(X), Trunc(Y))));
        return;
    }

    if (button == Qt::MiddleButton) {
        if (recording) return;
        if (shifted && !replaying) {
            // The size of -1 makes right() equal X - 1, which is less than left(). If no mouse
            // move follows, EndRubberband sees this and selects nothing.
            dragrect = QRectF(X, Y, -1, -1);
            rubberband = true;
            HideFeedbackRect();
            return;
        }
        // A replay owns the protocol lines: a press then selects nothing.
        if (replaying) return;
        const int type = displaymanager->GetObjectType(Trunc(X), Trunc(Y));
        if (IsCursorType(type)) {
            if (auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 1))) {
                image->selectmark = image->selectmark ? 0 : 1;
                image->Show();
            }
        } else if (type == kDisplayRGBImage) {
            if (auto* rgb = dynamic_cast<RGBImage*>(displaymanager->GetObjectW(type, 1))) {
                rgb->SetSelected(!rgb->selectmark);
                rgb->Show();
            }
        }
        InvalidatePage();
        return;
    }

    if (button != Qt::LeftButton) return;
    // A band is drawn between two clicks, not by holding the button: the next left press ends it.
    // This is tested before Shift, so a shifted left press also ends the band and does not start
    // another.
    if (rubberband) {
        EndRubberband();
        return;
    }
    if (shifted && !recording && !replaying) {
        // Hidden until the mouse moves: a band without size selects nothing.
        dragrect = QRectF(X, Y, -1, -1);
        rubberband = true;
        HideFeedbackRect();
        return;
    }
    if (panmode) {
        // The drag origin is taken only from a press inside the image being panned. A press
        // elsewhere changes nothing, and in either case pan mode keeps the press from reaching the
        // cursor code.
        if (DisplayObject* image = workimage.get(); image && Inside(*image, X, Y)) dragorigin = QPoint(Trunc(X), Trunc(Y));
        return;
    }
    if (alignmode) {
        dragorigin = QPoint(Trunc(X), Trunc(Y));
        SetMouseCursor(Qt::PointingHandCursor);
        return;
    }
    if (movepending) {
        HideFeedbackRect();
        // While moving, dragrect has the full size; here it becomes an inclusive rectangle. With a
        // size of 100 by 50 and a click at (300,200), left and top are 200 and 150, and right and
        // bottom are 299 and 199.
        const int w = Trunc(dragrect.width());
        const int h = Trunc(dragrect.height());
        // The lower-right corner one pixel above and left of the click.
        dragrect = QRectF(X - w, Y - h, w - 1, h - 1);
        movepending = false;
        FinishPendingCommand(true);
        return;
    }
    if (textfieldpending) {
        resizepending = false;
        PlacePendingTextField(Trunc(X), Trunc(Y));
        return;
    }
    // The rectangle already has its final size from the mouse moves, so this press only confirms
    // it. The argument false tells FinishPendingCommand that this is a resize; the move branch
    // above passes true.
    if (resizepending) {
        resizepending = false;
        FinishPendingCommand(false);
        HideFeedbackRect();
        EnableMenues();
        EndFunction();
        return;
    }
    // With no mode active, a plain left press grabs the cursor. It is skipped while recording or
    // replaying, so workimage and the shared cursor stay as they are.
    if (!recording && !replaying) GrabXYCursor(X, Y);
}

void TProcesWindow::EndRubberband() {
    HideFeedbackRect();
    // Cleared before the size test below, so a band that selects nothing still ends the mode.
    rubberband = false;
    // Inclusive page rectangle of the band; drawn up or to the left it has no size.
    const double left = dragrect.left(), top = dragrect.top();
    const double right = dragrect.right(), bottom = dragrect.bottom();
    if (right < left || bottom < top) return;
    for (int type : {kDisplayImage, kDisplayDualImage, kDisplayVolumeImage, kDisplayDualVolumeImage}) {
        for (DisplayObject* o : displaymanager->GetObjectList(type)) {
            auto* image = dynamic_cast<Image*>(o);
            if (!image) continue;
            // An image is hit if it shares even one pixel with the band; it need not lie inside.
            // With xpos 100 and width 50 it covers columns 100 to 149, so a band starting at 149
            // meets it and one starting at 150 does not.
            const bool meets = image->xpos <= right && image->xpos + image->width - 1 >= left && image->ypos <= bottom &&
                               image->ypos + image->height - 1 >= top;
            if (!meets) continue;
            // The band toggles instead of setting: images already selected are deselected when it
            // crosses them.
            image->selectmark = image->selectmark ? 0 : 1;
            image->Show();
        }
    }
    InvalidatePage();
}

// Decides what a left press on an image drags. Within 3 pixels of the vertical line only that line
// moves, within 3 of the horizontal line only that one, and elsewhere both jump to the mouse. The
// vertical line is tested first, so it wins where they cross. The flags and imagelist set here
// steer the following moves.
void TProcesWindow::GrabXYCursor(double X, double Y) {
    const int type = displaymanager->GetObjectType(Trunc(X), Trunc(Y));
    auto* image = IsCursorType(type) ? dynamic_cast<Image*>(displaymanager->GetObjectW(type, 1)) : nullptr;
    // A press that hits no such image leaves workimage alone, so the last image remains the target
    // of commands.
    if (image) workimage = ObjectHandle(image);
    if (image && image->xycursor) {
        imagelist.clear();
        dragxline = dragyline = false;
        const int ix = image->xpos, iy = image->ypos;
        // xycursor counts from the image's corner, so the image position is added before comparing
        // with the page coordinate. Hovering loads xycursor from the image under the mouse, which
        // is why the comparison fits this image's lines.
        if (std::abs(X - (ix + xycursor.x())) < 3) {
            SetMouseCursor(Qt::SizeHorCursor);
            GetImageCursorList();
            dragxline = true;
        } else if (std::abs(Y - (iy + xycursor.y())) < 3) {
            SetMouseCursor(Qt::SizeVerCursor);
            GetImageCursorList();
            dragyline = true;
        } else {
            SetMouseCursor(Qt::SizeAllCursor);
            GetImageCursorList();
            dragxline = dragyline = true;
            // Page to image coordinates: a click at (130,90) on an image at (100,50) puts the
            // cursor at (30,40).
            xycursor = QPoint(Trunc(X - ix), Trunc(Y - iy));
            if (type == kDisplayVolumeImage || type == kDisplayDualVolumeImage) image->UpdateXYcursor(xycursor.x(), xycursor.y());
            if (type == kDisplayVolumeImage) UpdateVolumeImages();
            else if (type == kDisplayDualVolumeImage) UpdateDualVolumeImages();
        }
        for (const ObjectHandle& h : imagelist)
            if (DisplayObject* o = h.get()) o->Show();
        InvalidatePage();
    }
    EndFunction();
}

// Collects the images whose cursor lines follow a drag: those selected and with their cursor
// switched on. The grabbed image is not added specially, so it is listed only if it is selected
// too.
void TProcesWindow::GetImageCursorList() {
    imagelist.clear();
    for (int type : {kDisplayImage, kDisplayDualImage, kDisplayVolumeImage, kDisplayDualVolumeImage})
        for (DisplayObject* o : displaymanager->GetObjectList(type)) {
            auto* image = dynamic_cast<Image*>(o);
            if (!image || !image->selectmark || !image->xycursor) continue;
            // Returning here ends the whole search, not just the current type. When the list is
            // full, the type order above decides who is left out, dual volume images first.
            if (static_cast<int>(imagelist.size()) >= kMaxImageList) return;
            imagelist.emplace_back(image);
        }
}

// ---------------------------------------------------------------- moves

void TProcesWindow::ReportImageMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers, double X, double Y) {
    // Stored before the early return because ReportImageDblClick finds its object from this
    // position, not from its own event.
    lastmouse = QPoint(Trunc(X), Trunc(Y));
    // Each move starts from the arrow, and the branches below set another shape where one applies.
    // A branch that returns without doing so therefore shows the arrow.
    SetMouseCursor(Qt::ArrowCursor);
    if (textfieldediting || imagetextediting) return;

    if (movepending) {
        // The mouse holds the lower-right corner: with a size of 100 by 50 and the mouse at
        // (300,200), the rectangle starts at (200,150), which is also what the status text shows.
        const double w = dragrect.width(), h = dragrect.height();
        dragrect.moveTopLeft(QPointF(X - w, Y - h));
        ShowFeedbackRect(dragrect);
        SetStatusText(QString::asprintf("(%d,%d)", Trunc(X - w), Trunc(Y - h)));
        return;
    }
    if (resizepending || rubberband) {
        // setRight and setBottom keep the left and top edges and change the size, so the corner of
        // the first press stays fixed.
        dragrect.setRight(X);
        dragrect.setBottom(Y);
        // The added 1 counts both end pixels: from left 10 to X 19 the width is 10. Dragged to the
        // left of the start, the width becomes zero or negative and ShowFeedbackRect hides the
        // rectangle.
        const QRectF shown(dragrect.left(), dragrect.top(), X - dragrect.left() + 1, Y - dragrect.top() + 1);
        ShowFeedbackRect(shown);
        SetStatusText(QString::asprintf("(%d:%d)", Trunc(shown.width()), Trunc(shown.height())));
        return;
    }
    if (textfieldpending) {
        const double w = dragrect.width(), h = dragrect.height();
        dragrect.moveTopLeft(QPointF(X - w, Y - h));
        // The position is shown only when the whole field fits on the page; otherwise the status
        // text is blanked. The field still follows the mouse.
        const bool onpage = dragrect.left() >= 0 && dragrect.top() >= 0 && dragrect.left() + w <= pagewidth &&
                            dragrect.top() + h <= pageheight;
        SetStatusText(onpage ? QString::asprintf("(%d,%d)", Trunc(dragrect.left()), Trunc(dragrect.top())) : QString());
        return;
    }
    if (buttons & Qt::LeftButton) {
        if (panmode) {
            auto* image = workimage.as<Image>();
            if (!image || !Inside(*image, X, Y)) return;
            // The offset moves against the mouse so that the picture follows it: at offset 40, a
            // drag of 5 to the right gives 35. A step that would reach 0 or the limit is dropped
            // rather than clamped, separately for each axis.
            const int nx = panoffset.x() - (Trunc(X) - dragorigin.x());
            if (nx > 0 && nx < panlimit.x()) panoffset.setX(nx);
            const int ny = panoffset.y() - (Trunc(Y) - dragorigin.y());
            if (ny > 0 && ny < panlimit.y()) panoffset.setY(ny);
            image->panx = panoffset.x();
            image->pany = panoffset.y();
            image->Show();
            // The next move is measured from here. Without this the whole distance from the press
            // would be applied again at every event.
            dragorigin = QPoint(Trunc(X), Trunc(Y));
            SetMouseCursor(Qt::PointingHandCursor);
            InvalidatePage();
            return;
        }
        if (alignmode) {
            const int dx = Trunc(X) - dragorigin.x();
            const int dy = Trunc(Y) - dragorigin.y();
            dragorigin = QPoint(Trunc(X), Trunc(Y));
            if (auto* dual = alignimage.as<DualVolumeImage>()) {
                // Page Y grows downward while the Y offset is counted the other way, so dy is
                // subtracted: dragging 4 pixels down lowers the offset by 4. Z passes through
                // unchanged.
                dual->SetFrame2XYZOffset(dual->XOffset() + dx, dual->YOffset() - dy, dual->ZOffset());
                dual->Show();
                InvalidatePage();
            }
            return;
        }
        if (auto* image = workimage.as<Image>(); image && (dragxline || dragyline)) {
            if (dragxline) {
                // Keeps the line on the image when the mouse leaves it: with xpos 100, width 200
                // and the mouse at 350, 250 becomes 199. The inner max matters for a width of 0,
                // since std::clamp is undefined when its upper bound is below its lower one.
                xycursor.setX(std::clamp(Trunc(X - image->xpos), 0, std::max(0, image->width - 1)));
                SetMouseCursor(Qt::SizeHorCursor);
            }
            if (dragyline) {
                xycursor.setY(std::clamp(Trunc(Y - image->ypos), 0, std::max(0, image->height - 1)));
                SetMouseCursor(dragxline ? Qt::SizeAllCursor : Qt::SizeVerCursor);
            }
            // The list was built at the press and holds handles, so each is resolved again here
            // and an entry that no longer yields an Image is skipped.
            for (const ObjectHandle& h : imagelist)
                if (auto* listed = h.as<Image>()) listed->UpdateXYcursor(xycursor.x(), xycursor.y());
            if (image->displaytype == kDisplayDualVolumeImage) image->UpdateXYcursor(xycursor.x(), xycursor.y());
            if (image->displaytype == kDisplayVolumeImage) UpdateVolumeImages();
            else if (image->displaytype == kDisplayDualVolumeImage) UpdateDualVolumeImages();
            InvalidatePage();
        }
        // With a button held, Qt keeps sending moves from outside the widget, so the position can
        // lie off the page; the status text is then blanked.
        const bool onpage = X >= 0 && Y >= 0 && X < pagewidth && Y < pageheight;
        SetStatusText(onpage ? QString::asprintf("(%d,%d)", Trunc(X), Trunc(Y)) : QString());
        return;
    }
    if (ProtocolRecording() || ProtocolReplaying()) return;
    // Hover: the object under the mouse becomes the page's selected object, which the
    // commands and the wheel act on. A pan keeps its image whatever the mouse passes over.
    const int type = displaymanager->GetObjectType(Trunc(X), Trunc(Y));
    if (!IsCursorType(type) || panmode) return;
    auto* image = dynamic_cast<Image*>(displaymanager->GetObjectW(type, 1));
    if (!image) return;
    workimage = ObjectHandle(image);
    if (image->xycursor) {
        // Copies this image's own cursor into the shared one. GrabXYCursor relies on it at the
        // next press, and the 3 pixel tests here match the ones there, so the mouse shape
        // announces which line would be grabbed.
        xycursor = QPoint(image->cursorx, image->cursory);
        if (std::abs(X - (image->xpos + xycursor.x())) < 3)
            SetMouseCursor(Qt::SizeHorCursor);
        else if (std::abs(Y - (image->ypos + xycursor.y())) < 3)
            SetMouseCursor(Qt::SizeVerCursor);
    }
}

// ---------------------------------------------------------------- double click

void TProcesWindow::ReportImageDblClick() {
    // Maps the object type to the name of its edit menu item and runs that item, as if chosen from
    // the menu. Types without an entry leave the name empty and nothing runs.
    if (textfieldediting || imagetextediting) return;
    const int type = displaymanager->GetObjectType(lastmouse.x(), lastmouse.y());
    QString item;
    switch (type) {
    case kDisplayImage: item = QStringLiteral("EditImageMenu"); break;
    case kDisplayCurvePanel: item = QStringLiteral("EditCurvePanelMenu"); break;
    case kDisplayProfilePanel: item = QStringLiteral("EditProfilePanelMenu"); break;
    case kDisplayStudyHeader: item = QStringLiteral("EditDisplayedStudyHeaderMenu"); break;
    case kDisplayTextField:
        // The text field editor is the one item held back while recording.
        if (!ProtocolRecording()) item = QStringLiteral("EditTextFieldMenu");
        break;
    case kDisplayDualVolumeImage: item = QStringLiteral("EditDualVolumeImageMenu"); break;
    default: break;
    }
    if (!item.isEmpty()) RunMenuItem(MenuItem(item));
}

// ---------------------------------------------------------------- wheel

bool TProcesWindow::ReportImageMouseWheel(int wheelDelta) {
    // Integer division: the usual notch of 120 gives 1, 240 gives 2 and -120 gives -1, but a fine
    // step of 80 gives 0. Only the bound image uses this count; without one, the sign of
    // wheelDelta alone picks a single step.
    const int d = wheelDelta / 100;
    DisplayObject* bound = framescrollimage.get();
    if (!bound) {
        if (wheelDelta > 0)
            CineImageIncrease();
        else if (wheelDelta < 0)
            CineImageDecrease();
        return true;
    }
    // The bound image steps only while the mouse is over it; the lookup leaves the protocol alone.
    if (bound != displaymanager->GetObjectW()) return false;
    auto* image = dynamic_cast<Image*>(bound);
    if (!image) return false;
    const int type = image->displaytype;
    if (type == kDisplayVolumeImage && image->nintervals < 2) {
        int f = image->curframe + d;
        // A volume without several intervals wraps to frame 1 at either end: with 40 frames, 41
        // becomes 1, and 0 becomes 1 as well, so stepping down from the first frame stays there.
        if (f < 1 || f > image->nframes) f = 1;
        image->Read(f);
    } else {
        image->Read(std::max(1, image->curframe + d));
        if (type == kDisplayImage) {
            // The levels are percentages of the image's maximum: with 2000 and a level of 80 the
            // bound is 1600. The maximum is read after the new frame, and the 64-bit type leaves
            // room for the product before the division.
            const int64_t M = image->GetImageMax();
            image->SetWindow(static_cast<int>(M * upperlevel / 100), static_cast<int>(M * lowerlevel / 100));
        }
    }
    image->Show();
    FollowWheelStep(image);
    // Comes after Read, because the track bar must show the frame the image now has.
    BindFrameTrackBar(1, image->nframes, image->curframe);
    InvalidatePage();
    return true;
}

void TProcesWindow::FollowWheelStep(Image* stepped) {
    // The links start from workimage's cursor: another view's step must not move them.
    if (!stepped || stepped != workimage.get()) return;
    if (stepped->displaytype == kDisplayDualVolumeImage && !dualvolumecinelist.empty()) UpdateDualVolumeImages();
    else if (stepped->displaytype == kDisplayVolumeImage && !volumecinelist.empty()) UpdateVolumeImages();
}

void TProcesWindow::CineImageIncrease() { FrameStep(1); }
void TProcesWindow::CineImageDecrease() { FrameStep(-1); }

// Steps the selected objects of the whole page by one frame, wherever the mouse is, unlike the
// bound image of the wheel. Objects are numbered from 1.
void TProcesWindow::FrameStep(int direction) {
    for (int i = 1; i <= displaymanager->ObjectCount(); ++i) {
        DisplayObject* o = displaymanager->Object(i);
        if (auto* rgb = dynamic_cast<RGBImage*>(o)) {
            if (!rgb->selectmark) continue;
            if (direction > 0)
                rgb->Read(rgb->curframe + 1);
            else if (rgb->curframe >= 2)
                rgb->Read(rgb->curframe - 1);
            rgb->Show();
            continue;
        }
        auto* image = dynamic_cast<Image*>(o);
        if (!image || !image->selectmark) continue;
        // Past the last frame the image shows frame 1; with intervals the step stays within one.
        const int f = SingleFrameStep(image->curframe, image->nintervals, image->slicesperinterval, image->curinterval,
                                      image->curslice, direction);
        // A result of 0 means there is no frame to step to, and the image keeps its current one.
        if (f == 0) continue;
        image->Read(f);
        if (image->displaytype == kDisplayImage && image->kind <= 4) {
            const int64_t M = image->GetImageMax();
            image->SetWindow(static_cast<int>(M * upperlevel / 100), static_cast<int>(M * lowerlevel / 100));
        }
        image->Show();
    }
    InvalidatePage();
}

// ---------------------------------------------------------------- selection commands

void TProcesWindow::ImageSelected(QAction* sender) {
    // A missing sender gives an empty name, which matches no entry, so the command ends without
    // touching anything.
    const QString name = sender ? sender->objectName() : QString();
    int kind = -1;
    if (name == QLatin1String("ImageSelectedMenu")) kind = kDisplayImage;
    else if (name == QLatin1String("DualImageSelectedMenu")) kind = kDisplayDualImage;
    else if (name == QLatin1String("RGBImageSelectedMenu")) kind = kDisplayRGBImage;
    else if (name == QLatin1String("VolumeImageSelectedMenu")) kind = kDisplayVolumeImage;
    else if (name == QLatin1String("DualVolumeImageSelectedMenu")) kind = kDisplayDualVolumeImage;
    if (kind < 0) return;
    if (kind == kDisplayRGBImage) {
        // The replay knows no RGB selection step, so the RGB image's own flag is not recorded.
        if (auto* rgb = dynamic_cast<RGBImage*>(displaymanager->GetObjectW(kind, 1))) {
            rgb->SetSelected(!rgb->selectmark);
            rgb->Show();
            InvalidatePage();
        }
        return;
    }
    // Commit is reached only after an object of the requested kind was found and toggled. If the
    // lookup fails, the step goes out of scope uncommitted.
    RecordedStep step(QString::asprintf("1033 %d;", kind) + StepCaptionOf(sender));
    if (auto* image = dynamic_cast<Image*>(ReplayCheckedObject(kind))) {
        image->selectmark = image->selectmark ? 0 : 1;
        image->Show();
        step.Commit();
        InvalidatePage();
    }
}

void TProcesWindow::SelectAllImages(QAction*) {
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayImage)) {
        auto* image = dynamic_cast<Image*>(o);
        // Covers only objects of type kDisplayImage; volume, dual and RGB images keep their marks.
        // Images already selected are skipped, which saves redrawing them.
        if (!image || image->selectmark) continue;
        image->selectmark = 1;
        image->Show();
    }
    InvalidatePage();
}

// The counterpart of SelectAllImages with the same reach: marks set on other image types by a band
// or a middle click survive it.
void TProcesWindow::DeselectAllImages(QAction*) {
    for (DisplayObject* o : displaymanager->GetObjectList(kDisplayImage)) {
        auto* image = dynamic_cast<Image*>(o);
        if (!image || !image->selectmark) continue;
        image->selectmark = 0;
        image->Show();
    }
    InvalidatePage();
}

}  // namespace scint
