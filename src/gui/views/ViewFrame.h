#pragma once
// What the main window requires of each of its two views (music and photo). A view is a
// widget the main window owns and places on its client panel; it lives as long as the
// device connection and owns the library object it reads the device into.

#include <QString>
#include <QWidget>

#include <string>

namespace melodrift {

class TIpodDevice;

class TViewFrame : public QWidget
{
    Q_OBJECT

public:
    // Creates the view's library object bound to ADevice; shows nothing yet.
    TViewFrame(TIpodDevice& ADevice, QWidget* AOwner) : QWidget(AOwner), FDevice(ADevice) {}
    // Frees the library object (the photo view first stops and waits for its preview loader).
    ~TViewFrame() override = default;

    // Reads the device library into the view, synchronously as far as the database goes;
    // shows the view's own message when the library is empty or unreadable.
    virtual void OpenLibrary() = 0;
    // Runs the whole transfer dialogue (options dialog, progress dialog); true when a
    // transfer ran.
    virtual bool StartTransfer() = 0;
    // Selects the next entry matching AText; whether one was found.
    virtual bool FindNext(const QString& AText) = 0;
    // The log text of the view's library object.
    virtual std::string GetLibraryLog() const = 0;

    // True once the view is ready for a transfer (music: library read and not empty; photo:
    // previews finished).
    bool FLoaded = false;

signals:
    // FLoaded turned true (the photo view once its previews have finished).
    void LoadedChanged();

protected:
    TIpodDevice& Device() const { return FDevice; }

private:
    TIpodDevice& FDevice;
};

} // namespace melodrift
