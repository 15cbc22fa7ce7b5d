#pragma once
// The photo view: the album tree on the left ("Albums", the albums, "Camera roll" when the
// device has one), the grid of checkable previews of the selected album on the right, a status
// bar below. It owns the device's photo library and the preview loader, keeps the check marks in
// the library (so that a photo checked under one album shows checked under every other), and
// runs a photo transfer through the options and progress dialogs.
//
// While previews load, the session's Busy flag is set and the album tree, "All pictures" and
// transfers are refused; the grid can still be scrolled and checked.

#include "gui/views/ViewFrame.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QListView;
class QTreeWidget;
class QTreeWidgetItem;

namespace melodrift {

class TIpodPhotoDb;
class TLoadAllThumbnailThd;
class TPhotoDelegate;
class TPhotoGridModel;

class TPicFrame : public TViewFrame
{
    Q_OBJECT

public:
    // More camera-roll files than this are not listed; the user is sent to the file manager.
    static constexpr int cCameraRollListLimit = 300;

    // Creates the photo library (camera roll included) and publishes it in IpodPhotoDb.
    TPicFrame(TIpodDevice& ADevice, QWidget* AOwner);
    // Stops and waits for the preview loader, then frees the library.
    ~TPicFrame() override;
    TPicFrame(const TPicFrame&) = delete;
    TPicFrame& operator=(const TPicFrame&) = delete;

    void OpenLibrary() override;
    bool StartTransfer() override;
    // Selects the first album whose name holds AText (ASCII letters compared without case).
    bool FindNext(const QString& AText) override;
    std::string GetLibraryLog() const override;

    // The parts a test or the main window looks at.
    TIpodPhotoDb* Library() const { return FLibrary.get(); }
    QTreeWidget* PicList() const { return FPicList; }
    QListView* PictureList() const { return FPictureList; }
    QCheckBox* AllPicCb() const { return FAllPicCb; }
    TPhotoGridModel* GridModel() const { return FModel; }
    TPhotoDelegate* GridDelegate() const { return FDelegate; }
    QString StatusText() const;
    const QString& Summary() const { return FSummary; }
    // The loader started last (null before OpenLibrary succeeded).
    TLoadAllThumbnailThd* ThumbThread() const { return FThumbThread.get(); }
    // The "Albums" node and the "Camera roll" node (null when the device has none).
    QTreeWidgetItem* AlbumsNode() const { return FAlbumsNode; }
    QTreeWidgetItem* CameraRollNode() const { return FCameraNode; }
    // The text the options dialog shows for the checked pictures.
    QString TransferInfoText() const;

signals:
    // The status bar's text changed (preview progress, album summary).
    void StatusTextChanged(const QString& AText);

private:
    bool ReadLibrary();
    void BuildAlbumTree();
    void PicListChange(QTreeWidgetItem* ANode);
    // Shows album AIndex, or the camera roll when AIndex is below 0; returns the summary.
    QString ShowAlbum(int AIndex);
    void CheckAll(bool AChecked);
    void StartCameraPreview();
    void ShowCameraRollHint();
    void StartLoader(bool ACameraRoll);
    void PreviewProgress(std::int32_t AIndex, std::int32_t ATotal);
    void PreviewDone(bool ACompleted);
    void SetStatusText(const QString& AText);

    std::unique_ptr<TIpodPhotoDb> FLibrary;
    QString FSummary;
    std::unique_ptr<TLoadAllThumbnailThd> FThumbThread;
    bool FCameraPreviewStarted = false;
    bool FOpened = false;
    // Whether this view set the session's Busy flag and has not cleared it yet.
    bool FBusySet = false;
    // Row of the grid showing each position of the shown collection (-1: not shown), so that a
    // finished preview repaints the cell that shows it.
    std::vector<int> FRowOfTag;

    QTreeWidget* FPicList = nullptr;
    QTreeWidgetItem* FAlbumsNode = nullptr;
    QTreeWidgetItem* FCameraNode = nullptr;
    QCheckBox* FAllPicCb = nullptr;
    QListView* FPictureList = nullptr;
    TPhotoGridModel* FModel = nullptr;
    TPhotoDelegate* FDelegate = nullptr;
    QLabel* FStatus = nullptr;
};

} // namespace melodrift
