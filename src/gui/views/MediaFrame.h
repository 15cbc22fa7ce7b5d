#pragma once
// The music view: the sources of the device's music library on the left (the whole library,
// four media kinds, the playlists), the tracks of the selected source as a check-box list on
// the right, and a status line with the source's count and size. Check marks live in the
// track model, so they follow a track from source to source; the sort order stays in force
// across sources. A transfer runs through the options and progress dialogs.

#include "gui/views/ViewFrame.h"

#include <QModelIndex>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QStandardItemModel;
class QTreeView;

namespace melodrift {

class IMusicLibraryTarget;
class TCheckHeader;
class TIpodMusicDb;
class TTrackModel;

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

    // Shows the library object's model as it stands: the source tree and the whole library
    // when it holds a track, else the view's message. OpenLibrary reads the device first.
    void ShowLibrary();
    // Shows the rows of a source: -1 the whole library, 0 to 3 a media kind, from 4 on the
    // playlists after the master playlist. The status text of the source.
    QString ShowSource(int AIndex);
    // Checks or unchecks the rows of the current source only.
    void CheckAll(bool AChecked);
    // A left click on a column's title: sorts by it, or flips the direction of the sort.
    void MusicListHeaderClick(int AColumn);

    TIpodMusicDb& Library() const { return *FMusicDb; }
    QTreeView* MediaList;
    QTreeView* MusicList;
    TTrackModel* Tracks;
    TCheckHeader* Header;
    QLabel* Sb;
    QString FSummary;

    // Makes the music library a transfer adds its tracks to; by default the user's local
    // library index with its playlists in the destination folder. Tests replace it.
    std::function<std::unique_ptr<IMusicLibraryTarget>(const std::string& ADestFolder)> FMakeLibraryTarget;

private:
    bool ReadLibrary();
    void BuildSourceTree();
    void MediaListChange(const QModelIndex& ACurrent);
    void FillKindRows(int AKind, std::vector<int>& ARows, std::int64_t& ASize) const;
    void SortRows();

    std::unique_ptr<TIpodMusicDb> FMusicDb;
    QStandardItemModel* FSources;
    int FSortColumn = -1;
    bool FSortAscending = true;
};

} // namespace melodrift
