#pragma once
// The preview loader of the photo view: fills the preview pictures of the photo library on a
// worker thread, either every photo's preview from the library's preview thumbnail file (photo
// mode) or every camera-roll file's preview through TThumbnail (camera-roll mode). It runs one
// step below normal priority, writes a preview only while it holds ThumbLock, reports after
// each item and once at the end through a blocking call to the UI thread, and stops after the
// current item when asked to.
//
// The loader does not free itself. Its owner keeps the photo library alive while it runs and
// ends it with TerminateAndWait (or by deleting it) before the library goes.

#include "core/common/Image.h"
#include "core/transfer/CopyThread.h"

#include <QImage>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>

namespace melodrift {

class TIpodPhotoDb;

// After each item, on the UI thread: the position of the item just handled and the total.
using TThumbProgressEvent = std::function<void(std::int32_t AIndex, std::int32_t ATotal)>;
// Once at the end, on the UI thread: false when the loader stopped because it was asked to.
using TThumbDoneEvent = std::function<void(bool ACompleted)>;

class TLoadAllThumbnailThd final : public QThread
{
    Q_OBJECT

public:
    // Cell size of camera-roll previews when no database set one.
    static constexpr int cDefaultCell = 100;

    // Starts the worker at once. ALibrary null: the worker only reports done. ASynchronize
    // empty: reports run on the thread that creates the loader (the UI thread) through a
    // blocking queued call to the loader object.
    TLoadAllThumbnailThd(TIpodPhotoDb* ALibrary, bool ACameraRoll, TThumbDoneEvent AOnDone,
                         TThumbProgressEvent AOnProgress, TSynchronize ASynchronize = {},
                         QObject* AParent = nullptr);
    // TerminateAndWait.
    ~TLoadAllThumbnailThd() override;
    TLoadAllThumbnailThd(const TLoadAllThumbnailThd&) = delete;
    TLoadAllThumbnailThd& operator=(const TLoadAllThumbnailThd&) = delete;

    // The stop request: the worker finishes its current item, reports it, and reports done
    // with false. Returns at once.
    void Terminate() { FTerminated = true; }
    bool Terminated() const { return FTerminated; }
    // Requests the stop and waits until the worker has ended, on the UI thread, without an
    // event loop: reports that are waiting for the UI thread are dropped, and no further
    // report is made. With an injected synchronisation, only call it when that one cannot be
    // waiting for this thread.
    void TerminateAndWait();

    bool CameraRoll() const { return FCameraRoll; }
    // Position of the last item handled (-1 before the first), the number of items, and false
    // once the loader stopped on request. Read them from a report handler or after the end.
    std::int32_t Index() const { return FIndex; }
    std::int32_t Total() const { return FTotal; }
    bool Completed() const { return FCompleted; }

    // The preview of a camera-roll file that gives none: silver, with the white outline (pen 5
    // pixels wide) of the rectangle from (W div 4, H div 4) to (3 (W div 4), 3 (H div 4)).
    static QImage DrawPlaceholder(int AWidth, int AHeight);

protected:
    void run() override;

private:
    void Execute();
    void LoadCameraRoll(TIpodPhotoDb& ALibrary);
    void LoadPhotos(TIpodPhotoDb& ALibrary);
    void DoProgress();
    void DoDone();
    // Runs AJob on the UI thread and waits; nothing once reports are dropped.
    void Synchronize(const std::function<void()>& AJob);
    // Lowers the calling (worker) thread's priority by one step.
    static void LowerPriority();

    TIpodPhotoDb* FLibrary;
    bool FCameraRoll;
    std::int32_t FIndex = -1;
    std::int32_t FTotal = 0;
    bool FCompleted = true;
    TThumbProgressEvent FOnProgress;
    TThumbDoneEvent FOnDone;
    TSynchronize FSynchronize;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FDropReports{false};
};

} // namespace melodrift
