#pragma once
// Draws one cell of the photo grid: the preview picture unscaled at the top-left corner of its
// thumbnail area (read under ThumbLock), the check box and the caption below it, and toggles the
// check mark on a click into the box or on the space key.
//
// The preview loader holds ThumbLock for a whole camera-roll file (device read and decoding),
// so the delegate never waits for it: a cell that finds the lock taken draws without its
// preview and is remembered, and the view repaints after the loader's next report, when the
// lock is free again.

#include <QStyledItemDelegate>

#include <atomic>

namespace melodrift {

class TPhotoGridModel;

class TPhotoDelegate final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int cItemBorder = 4;

    TPhotoDelegate(TPhotoGridModel& AModel, QObject* AParent) : QStyledItemDelegate(AParent), FModel(AModel)
    {
    }

    // The cell size of previews of APreviewWidth x APreviewHeight: the thumbnail area with a
    // margin of two borders around it and two text lines below.
    void SetCellSize(int APreviewWidth, int APreviewHeight, int ATextHeight);
    QSize CellSize() const { return FCell; }
    QSize PreviewSize() const { return FPreview; }

    // Where a cell at ACell draws its preview and its check box.
    QRect PreviewRect(const QRect& ACell) const;
    QRect CheckRect(const QRect& ACell) const;

    // True once when a cell went without its preview because the loader held the lock.
    bool TakeMissedPreview() { return FMissedPreview.exchange(false); }

    void paint(QPainter* APainter, const QStyleOptionViewItem& AOption,
               const QModelIndex& AIndex) const override;
    QSize sizeHint(const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override;
    bool editorEvent(QEvent* AEvent, QAbstractItemModel* AModel, const QStyleOptionViewItem& AOption,
                     const QModelIndex& AIndex) override;

private:
    void DrawPreview(QPainter& APainter, const QRect& ATarget, int ARow) const;

    TPhotoGridModel& FModel;
    QSize FCell{120, 120};
    QSize FPreview{120 - 4 * cItemBorder, 120 - 4 * cItemBorder};
    int FTextHeight = 16;
    mutable std::atomic<bool> FMissedPreview{false};
};

} // namespace melodrift
