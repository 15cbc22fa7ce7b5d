#include "gui/views/PicFrame.h"

namespace melodrift {

TPicFrame::TPicFrame(TIpodDevice& ADevice, QWidget* AOwner) : TViewFrame(ADevice, AOwner) {}

TPicFrame::~TPicFrame() = default;

void TPicFrame::OpenLibrary() {}

bool TPicFrame::StartTransfer()
{
    return false;
}

bool TPicFrame::FindNext(const QString& AText)
{
    (void)AText;
    return false;
}

std::string TPicFrame::GetLibraryLog() const
{
    return {};
}

} // namespace melodrift
