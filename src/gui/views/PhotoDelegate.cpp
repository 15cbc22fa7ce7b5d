/*
 * Paints one photo cell of a grid, with the preview on a light border, a check box under it and a
 * caption of up to two lines, and turns a click on the box or a Space or Select key into a
 * check-state change on the model. SetCellSize must run before painting, because sizeHint,
 * PreviewRect and CheckRect all read the sizes it stores. Preview pixels belong to the photo
 * library and are read only while its ThumbLock is held; when the lock is busy the preview is
 * skipped and FMissedPreview is set.
 */
#include "gui/views/PhotoDelegate.h"

#include "core/photo/IpodPhotoDb.h"
#include "gui/views/PhotoGridModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <mutex>

namespace melodrift {

namespace {

const QColor cBorderColour(238, 238, 238);

} // namespace

void TPhotoDelegate::SetCellSize(int APreviewWidth, int APreviewHeight, int ATextHeight)
{
    // Each size is clamped to at least 1. The cell has two border widths on each side and two
    // caption lines. Example: a 100 by 100 preview with 14-pixel text gives a cell of
    // 4*cItemBorder + 100 by 4*cItemBorder + 128.
    FPreview = QSize(std::max(APreviewWidth, 1), std::max(APreviewHeight, 1));
    FTextHeight = std::max(ATextHeight, 1);
    FCell = QSize(4 * cItemBorder + FPreview.width(), 4 * cItemBorder + FPreview.height() + 2 * FTextHeight);
}

QRect TPhotoDelegate::PreviewRect(const QRect& ACell) const
{
    // The preview sits two border widths in from the cell's top-left corner.
    return {ACell.topLeft() + QPoint(2 * cItemBorder, 2 * cItemBorder), FPreview};
}

QRect TPhotoDelegate::CheckRect(const QRect& ACell) const
{
    // The box side is the style's indicator width, capped at the text height so it fits on one
    // caption line.
    const int side = std::min(FTextHeight, QApplication::style()->pixelMetric(QStyle::PM_IndicatorWidth));
    const QRect preview = PreviewRect(ACell);
    // Centres the box in the first caption line, which starts one border width below the preview.
    const int top = preview.bottom() + 1 + cItemBorder + (FTextHeight - side) / 2;
    return {preview.left(), top, side, side};
}

QSize TPhotoDelegate::sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const
{
    (void)AOption;
    (void)AIndex;
    return FCell;
}

void TPhotoDelegate::paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
                           const QModelIndex& AIndex) const
{
    // An invalid index or a row past the model's count paints nothing.
    if (!AIndex.isValid() || AIndex.row() >= FModel.rowCount())
        return;
    QPainter& painter = *APainter;
    painter.save();
    const QRect cell = AOption.rect;
    const bool selected = (AOption.state & QStyle::State_Selected) != 0;
    if (selected)
        painter.fillRect(cell, AOption.palette.color(QPalette::Highlight).lighter(170));

    const QRect preview = PreviewRect(cell);
    // The border reaches half a border width beyond the preview on every side and is drawn first,
    // so the picture covers its middle.
    painter.fillRect(preview.adjusted(-cItemBorder / 2, -cItemBorder / 2, cItemBorder / 2, cItemBorder / 2),
                     cBorderColour);
    DrawPreview(painter, preview, AIndex.row());

    QStyleOptionViewItem check(AOption);
    check.rect = CheckRect(cell);
    // The box state comes from the model's IsChecked for the row, while the enabled flag comes
    // from the view's option.
    check.state = (AOption.state & QStyle::State_Enabled) |
                  (FModel.IsChecked(AIndex.row()) ? QStyle::State_On : QStyle::State_Off);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, &painter,
                                         AOption.widget);

    // The caption runs beside the check box and, when longer, on into the second line below it.
    const QRect first(check.rect.right() + 1 + cItemBorder / 2,
                      check.rect.top() - (FTextHeight - check.rect.height()) / 2,
                      preview.right() - check.rect.right() - cItemBorder / 2, FTextHeight);
    const QRect second(preview.left(), first.bottom() + 1, preview.width(), FTextHeight);
    const QString caption = AIndex.data(Qt::DisplayRole).toString();
    const QFontMetrics& metrics = AOption.fontMetrics;
    qsizetype fits = 0;
    int used = 0;
    // Counts characters from the start of the caption while their summed advances fit the first
    // line. Example: a width of 60 with 7-pixel characters fits 8 (56 pixels), and the ninth (63)
    // stops the count. The rest goes on the second line, cut off with an ellipsis.
    while (fits < caption.size()) {
        used += metrics.horizontalAdvance(caption.at(fits));
        if (used > first.width())
            break;
        ++fits;
    }
    painter.setPen(AOption.palette.color(QPalette::Text));
    painter.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, caption.left(fits));
    if (fits < caption.size())
        painter.drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(caption.mid(fits), Qt::ElideRight, second.width()));
    painter.restore();
}

void TPhotoDelegate::DrawPreview(QPainter& APainter, const QRect& ATarget, int ARow) const
{
    TIpodPhotoDb* library = FModel.Library();
    if (library == nullptr)
        return;
    // try_to_lock means painting never waits on the worker that holds the lock; a busy lock only
    // leaves this preview undrawn.
    std::unique_lock<std::mutex> lock(library->ThumbLock(), std::try_to_lock);
    if (!lock.owns_lock()) {
        FMissedPreview = true;
        return;
    }
    // Tag maps the row to an index in the library's photo list or camera-roll list, depending on
    // the model's mode.
    const std::int32_t tag = FModel.Tag(ARow);
    const TImage& bitmap = FModel.CameraRoll() ? library->CamPhotos().Items(tag).FPreview
                                               : library->Photos().Items(tag).FPreview;
    if (bitmap.Empty())
        return;
    // Wraps the pixels without copying them; drawn while the lock is held.
    const QImage picture(bitmap.Data(), bitmap.Width(), bitmap.Height(),
                         static_cast<qsizetype>(bitmap.Stride()), QImage::Format_RGB888);
    APainter.save();
    // The clip keeps a bitmap larger than the preview area from spilling over the border and
    // caption.
    APainter.setClipRect(ATarget);
    APainter.drawImage(ATarget.topLeft(), picture);
    APainter.restore();
}

bool TPhotoDelegate::editorEvent(QEvent* AEvent, QAbstractItemModel* AModel,
                                 const QStyleOptionViewItem& AOption, const QModelIndex& AIndex)
{
    // Only checkable items react; every other event goes on to the view.
    if (!AIndex.isValid() || (AIndex.flags() & Qt::ItemIsUserCheckable) == 0)
        return false;
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        // Swallowed inside the box, so that the press does not also change the selection.
        const auto* mouse = static_cast<QMouseEvent*>(AEvent);
        // The hit area is the box grown by 2 pixels on each side. A press or double click there is
        // only consumed; the toggle happens on the release.
        return mouse->button() == Qt::LeftButton &&
               CheckRect(AOption.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint());
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(AEvent);
        if (mouse->button() != Qt::LeftButton ||
            !CheckRect(AOption.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint()))
            return false;
        break;
    }
    case QEvent::KeyPress: {
        const auto key = static_cast<QKeyEvent*>(AEvent)->key();
        // Space and Select toggle the item that receives the key.
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    // Anything other than Checked, including partly checked, becomes Checked; Checked becomes
    // Unchecked.
    const bool checked = AIndex.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    return AModel->setData(AIndex, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace melodrift
