#pragma once
// The photo view.

#include "gui/views/ViewFrame.h"

namespace melodrift {

class TPicFrame : public TViewFrame
{
    Q_OBJECT

public:
    TPicFrame(TIpodDevice& ADevice, QWidget* AOwner);
    ~TPicFrame() override;

    void OpenLibrary() override;
    bool StartTransfer() override;
    bool FindNext(const QString& AText) override;
    std::string GetLibraryLog() const override;
};

} // namespace melodrift
