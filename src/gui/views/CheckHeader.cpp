/*
 * Draws a check box at the left of one header section and turns a left press on that box into a
 * toggle and a CheckClicked signal; every other press goes to the ordinary header. The box's place
 * comes from the style's check-box indicator size, and painting and hit testing both use BoxRect,
 * so the box is clicked where it is drawn. A press on the box sets FSwallowRelease, so the base
 * header never sees the matching release either.
 */
#include "gui/views/CheckHeader.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

namespace melodrift {

namespace {
// Pixels between the section's left edge and the box, and between the box and the title drawn to
// its right.
constexpr int cBoxMargin = 4;
}

TCheckHeader::TCheckHeader(int ACheckSection, QWidget* AParent)
    : QHeaderView(Qt::Horizontal, AParent), FCheckSection(ACheckSection)
{
}

void TCheckHeader::SetChecked(bool AChecked)
{
    // Setting the same state repaints nothing; SetChecked never emits CheckClicked, so a change
    // made by the program is not reported back.
    if (FChecked == AChecked)
        return;
    FChecked = AChecked;
    viewport()->update();
}

QRect TCheckHeader::BoxRect(const QRect& ASection) const
{
    // A default option is enough, because only the indicator's size is used; the box is placed
    // cBoxMargin from the left and centred vertically. Example: a 30-pixel section with a 13-pixel
    // indicator gives top (30 - 13) / 2 = 8.
    QStyleOptionButton option;
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
    return {ASection.left() + cBoxMargin, ASection.top() + (ASection.height() - indicator.height()) / 2,
            indicator.width(), indicator.height()};
}

QRect TCheckHeader::CheckRect() const
{
    // The section in viewport coordinates over the header's full height, so a scrolled or moved
    // section is hit-tested where it is painted.
    const QRect section(sectionViewportPosition(FCheckSection), 0, sectionSize(FCheckSection), height());
    return BoxRect(section);
}

void TCheckHeader::paintSection(QPainter* APainter, const QRect& ARect, int ALogicalIndex) const
{
    if (ALogicalIndex != FCheckSection) {
        QHeaderView::paintSection(APainter, ARect, ALogicalIndex);
        return;
    }
    const QRect box = BoxRect(ARect);
    // The section's own title and sort arrow go right of the box.
    APainter->save();
    // The background is drawn across the whole section first, because the base paint below gets
    // only the part right of the box and would leave the box's area bare.
    QStyleOptionHeader background;
    initStyleOption(&background);
    background.rect = ARect;
    background.section = ALogicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &background, APainter, this);
    APainter->restore();
    APainter->save();
    // The title and sort arrow are drawn by the base header into the narrowed rectangle; save and
    // restore keep each drawing step's painter state out of the next one.
    QHeaderView::paintSection(APainter, ARect.adjusted(box.width() + cBoxMargin, 0, 0, 0), ALogicalIndex);
    APainter->restore();
    QStyleOptionButton option;
    option.rect = box;
    option.state = QStyle::State_Enabled | (FChecked ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, APainter, this);
}

void TCheckHeader::mousePressEvent(QMouseEvent* AEvent)
{
    // Only a left press inside the check section's box toggles; a press elsewhere in that section
    // still reaches the base header for sorting or resizing.
    if (AEvent->button() == Qt::LeftButton && logicalIndexAt(AEvent->position().toPoint()) == FCheckSection &&
        CheckRect().contains(AEvent->position().toPoint())) {
        FSwallowRelease = true;
        SetChecked(!FChecked);
        emit CheckClicked(FChecked);
        AEvent->accept();
        return;
    }
    QHeaderView::mousePressEvent(AEvent);
}

void TCheckHeader::mouseReleaseEvent(QMouseEvent* AEvent)
{
    // The release that follows a swallowed press is consumed once and the flag is cleared, so the
    // next ordinary click reaches the base header whole.
    if (FSwallowRelease) {
        FSwallowRelease = false;
        AEvent->accept();
        return;
    }
    QHeaderView::mouseReleaseEvent(AEvent);
}

} // namespace melodrift
