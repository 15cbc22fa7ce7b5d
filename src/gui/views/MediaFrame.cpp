#include "gui/views/MediaFrame.h"

namespace melodrift {

TMediaFrame::TMediaFrame(TIpodDevice& ADevice, QWidget* AOwner) : TViewFrame(ADevice, AOwner) {}

TMediaFrame::~TMediaFrame() = default;

void TMediaFrame::OpenLibrary() {}

bool TMediaFrame::StartTransfer()
{
    return false;
}

bool TMediaFrame::FindNext(const QString& AText)
{
    (void)AText;
    return false;
}

std::string TMediaFrame::GetLibraryLog() const
{
    return {};
}

} // namespace melodrift
