#pragma once
// The music view.

#include "gui/views/ViewFrame.h"

namespace melodrift {

class TMediaFrame : public TViewFrame
{
    Q_OBJECT

public:
    TMediaFrame(TIpodDevice& ADevice, QWidget* AOwner);
    ~TMediaFrame() override;

    void OpenLibrary() override;
    bool StartTransfer() override;
    bool FindNext(const QString& AText) override;
    std::string GetLibraryLog() const override;
};

} // namespace melodrift
