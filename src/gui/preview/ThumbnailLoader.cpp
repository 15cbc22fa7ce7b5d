#include "gui/preview/ThumbnailLoader.h"

#include "core/device/IpodDevice.h"
#include "core/photo/IpodPhotoDb.h"
#include "gui/preview/Thumbnail.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#ifdef __linux__
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace melodrift {

namespace {

// How often TerminateAndWait drops the reports a worker is waiting on.
constexpr int cStopPollMs = 10;
constexpr int cPlaceholderPen = 5;
constexpr int cSilver = 192;

// Closes the preview thumbnail file however the photo pass ends.
class TThumbFileCloser
{
public:
    TThumbFileCloser(TIpodPhotoDb& ALibrary, std::string AName) : FLibrary(ALibrary), FName(std::move(AName)) {}
    ~TThumbFileCloser()
    {
        std::lock_guard<std::mutex> turn(FLibrary.PictureLock());
        FLibrary.ReleaseThumbFile(FName);
    }
    TThumbFileCloser(const TThumbFileCloser&) = delete;
    TThumbFileCloser& operator=(const TThumbFileCloser&) = delete;

private:
    TIpodPhotoDb& FLibrary;
    std::string FName;
};

} // namespace

TLoadAllThumbnailThd::TLoadAllThumbnailThd(TIpodPhotoDb* ALibrary, bool ACameraRoll, TThumbDoneEvent AOnDone,
                                           TThumbProgressEvent AOnProgress, TSynchronize ASynchronize,
                                           QObject* AParent)
    : QThread(AParent), FLibrary(ALibrary), FCameraRoll(ACameraRoll), FOnProgress(std::move(AOnProgress)),
      FOnDone(std::move(AOnDone)), FSynchronize(std::move(ASynchronize))
{
    if (!FSynchronize) {
        FSynchronize = [this](const std::function<void()>& AJob) {
            QMetaObject::invokeMethod(this, AJob, Qt::BlockingQueuedConnection);
        };
    }
    // The priority asked of Qt matters where Qt can set it; on Linux the worker lowers its own.
    start(QThread::LowPriority);
}

TLoadAllThumbnailThd::~TLoadAllThumbnailThd()
{
    TerminateAndWait();
}

void TLoadAllThumbnailThd::TerminateAndWait()
{
    FTerminated = true;
    FDropReports = true;
    // The worker may be waiting for a report that this (UI) thread will not run while it waits
    // here. Removing the posted call releases the worker without running the handler; a call
    // posted after a removal is caught by the next round.
    while (!wait(QDeadlineTimer(cStopPollMs)))
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

QImage TLoadAllThumbnailThd::DrawPlaceholder(int AWidth, int AHeight)
{
    QImage image(std::max(AWidth, 1), std::max(AHeight, 1), QImage::Format_RGB32);
    image.fill(QColor(cSilver, cSilver, cSilver));
    const int left = AWidth / 4;
    const int top = AHeight / 4;
    QPainter painter(&image);
    QPen pen(Qt::white);
    pen.setWidth(cPlaceholderPen);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(left, top, 3 * left - left, 3 * top - top));
    return image;
}

void TLoadAllThumbnailThd::run()
{
    LowerPriority();
    try {
        Execute();
    } catch (...) {
        // A surprise ends the pass; the done report still follows.
    }
    Synchronize([this] { DoDone(); });
}

void TLoadAllThumbnailThd::LowerPriority()
{
#ifdef __linux__
    // Linux keeps a nice value per thread; Qt's priorities do not reach it under the normal
    // scheduling policy. One step up in niceness is one step below normal.
    const auto tid = static_cast<id_t>(gettid());
    errno = 0;
    const int niceness = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && niceness < 19)
        setpriority(PRIO_PROCESS, tid, niceness + 1);
#endif
}

void TLoadAllThumbnailThd::Execute()
{
    if (FLibrary == nullptr)
        return;
    if (FCameraRoll)
        LoadCameraRoll(*FLibrary);
    else
        LoadPhotos(*FLibrary);
}

void TLoadAllThumbnailThd::LoadCameraRoll(TIpodPhotoDb& ALibrary)
{
    int width = ALibrary.Photos().PreviewWidth();
    int height = ALibrary.Photos().PreviewHeight();
    if (width <= 0)
        width = cDefaultCell;
    if (height <= 0)
        height = cDefaultCell;
    const TImage placeholder = TThumbnail::ToImage(DrawPlaceholder(width, height));
    TThumbnail thumbnail(width, height);
    TIpodDevice* device = ALibrary.Device();
    TCamPhotoList& files = ALibrary.CamPhotos();
    FTotal = files.Count();
    for (int i = 0; i < FTotal; ++i) {
        TCamPhotoItem& item = files.Items(i);
        {
            std::lock_guard<std::mutex> turn(ALibrary.PictureLock());
            ALibrary.FStream.Clear();
            // Held for the whole item: the view never draws a preview that is being replaced.
            std::lock_guard<std::mutex> guard(ALibrary.ThumbLock());
            bool made = false;
            try {
                const TPictureKind kind = device != nullptr
                                              ? device->LoadPictureFile(item.FPath, ALibrary.FStream)
                                              : TPictureKind::pkNone;
                ALibrary.FStream.SetPosition(0);
                if (kind != TPictureKind::pkNone && thumbnail.LoadFromStream(ALibrary.FStream, kind)) {
                    item.FPreview = TThumbnail::ToImage(thumbnail.Thumbnail());
                    made = true;
                }
            } catch (...) {
                made = false;
            }
            ALibrary.FStream.Clear();
            if (!made)
                item.FPreview = placeholder;
            ++FIndex;
        }
        Synchronize([this] { DoProgress(); });
        if (FTerminated) {
            FCompleted = false;
            break;
        }
    }
}

void TLoadAllThumbnailThd::LoadPhotos(TIpodPhotoDb& ALibrary)
{
    TPhotoList& photos = ALibrary.Photos();
    FTotal = photos.Count();
    TIpodDevice* device = ALibrary.Device();
    if (FTotal == 0 || device == nullptr)
        return;
    const TPhotoInfo& info = ALibrary.FThumbInfo;
    // Photo previews always come from file number 1 of the preview format.
    const std::string name = info.ByName ? info.FileName : "F" + std::to_string(info.FormatId) + "_1";
    const auto count = static_cast<std::uint32_t>(std::max<std::int32_t>(info.ImageSize, 0));
    {
        std::lock_guard<std::mutex> turn(ALibrary.PictureLock());
        if (!ALibrary.UseThumbFile(name, count))
            return;
    }
    TThumbFileCloser closer(ALibrary, name);
    for (int i = 0; i < FTotal; ++i) {
        TPhotoItem& photo = photos.Items(i);
        {
            // An export running meanwhile may have used the stream, the header and the file.
            std::lock_guard<std::mutex> turn(ALibrary.PictureLock());
            ALibrary.MakeBmpHeader(true);
            ALibrary.FStream.Clear();
            ALibrary.FStream.Write(ALibrary.FBmpHeader.data(), ALibrary.FBmpHeader.size());
            try {
                if (ALibrary.UseThumbFile(name, count) &&
                    device->ReadThumbData(count, ALibrary.FStream, photo.FThumbOffset)) {
                    std::lock_guard<std::mutex> guard(ALibrary.ThumbLock());
                    ALibrary.DecodeRgb16(photo.FPreview);
                }
            } catch (...) {
                // The photo keeps the preview it had.
            }
            ALibrary.FStream.Clear();
        }
        ++FIndex;
        Synchronize([this] { DoProgress(); });
        if (FTerminated) {
            FCompleted = false;
            break;
        }
    }
}

void TLoadAllThumbnailThd::DoProgress()
{
    if (FOnProgress)
        FOnProgress(FIndex, FTotal);
}

void TLoadAllThumbnailThd::DoDone()
{
    if (FOnDone)
        FOnDone(FCompleted);
}

void TLoadAllThumbnailThd::Synchronize(const std::function<void()>& AJob)
{
    if (FDropReports)
        return;
    try {
        FSynchronize([&AJob] {
            // A handler's exception stays on the UI side of the call.
            try {
                AJob();
            } catch (...) {
            }
        });
    } catch (...) {
    }
}

} // namespace melodrift
