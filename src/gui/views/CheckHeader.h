#pragma once
// A list header with a check box in one of its sections. A click on the box toggles it and
// reports the new state; a click anywhere else in the header is an ordinary section click.

#include <QHeaderView>

namespace melodrift {

class TCheckHeader : public QHeaderView
{
    Q_OBJECT

public:
    TCheckHeader(int ACheckSection, QWidget* AParent);

    bool Checked() const { return FChecked; }
    void SetChecked(bool AChecked);
    // Where the box of the check section is drawn, in header coordinates.
    QRect CheckRect() const;

signals:
    void CheckClicked(bool AChecked);

protected:
    void paintSection(QPainter* APainter, const QRect& ARect, int ALogicalIndex) const override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
    QRect BoxRect(const QRect& ASection) const;

    int FCheckSection;
    bool FChecked = false;
    bool FSwallowRelease = false;
};

} // namespace melodrift
