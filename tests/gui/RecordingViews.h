#pragma once
// Small views for the main window's tests: they keep the view contract, do what a script says
// and record every call the window makes, so that the window's flow is tested without the real
// music and photo views.

#include "gui/views/ViewFrame.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

namespace melodrift::test {

struct TViewScript
{
    // FLoaded after OpenLibrary (false: an empty library, or previews still loading).
    bool LoadOnOpen = true;
    bool TransferResult = true;
    bool FindResult = true;
    std::string LibraryLog = "\r\nlibrary line";
    // Run in the middle of OpenLibrary and StartTransfer, while the window waits for them.
    std::function<void()> DuringOpen;
    std::function<void()> DuringTransfer;
};

// What the views were asked, as "music create", "photo open", "music find <text>", ... in order.
struct TViewRecord
{
    QStringList Calls;
    TViewScript Music;
    TViewScript Photo;
    int Alive = 0;

    int Count(const QString& ACall) const { return static_cast<int>(Calls.count(ACall)); }
};

class TRecordingView : public TViewFrame
{
    Q_OBJECT

public:
    TRecordingView(bool AMusic, TIpodDevice& ADevice, QWidget* AOwner, TViewRecord& ARecord)
        : TViewFrame(ADevice, AOwner), FMusic(AMusic), FRecord(ARecord)
    {
        ++FRecord.Alive;
        Record(QStringLiteral("create"));
    }
    ~TRecordingView() override
    {
        --FRecord.Alive;
        Record(QStringLiteral("destroy"));
    }

    void OpenLibrary() override
    {
        Record(QStringLiteral("open"));
        if (Script().DuringOpen)
            Script().DuringOpen();
        FLoaded = Script().LoadOnOpen;
    }
    bool StartTransfer() override
    {
        Record(QStringLiteral("transfer"));
        if (Script().DuringTransfer)
            Script().DuringTransfer();
        return Script().TransferResult;
    }
    bool FindNext(const QString& AText) override
    {
        Record(QStringLiteral("find ") + AText);
        return Script().FindResult;
    }
    std::string GetLibraryLog() const override { return Script().LibraryLog; }

    // Turns FLoaded on later, as the photo view does when its previews have finished.
    void FinishLoading()
    {
        FLoaded = true;
        emit LoadedChanged();
    }

private:
    const TViewScript& Script() const { return FMusic ? FRecord.Music : FRecord.Photo; }
    void Record(const QString& ACall)
    {
        FRecord.Calls.push_back((FMusic ? QStringLiteral("music ") : QStringLiteral("photo ")) + ACall);
    }

    bool FMusic;
    TViewRecord& FRecord;
};

} // namespace melodrift::test
