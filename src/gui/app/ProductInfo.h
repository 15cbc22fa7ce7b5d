#pragma once
// The program's identity, fixed once at start from the marker file beside the executable,
// and the settings store that goes with it.

#include <QSettings>
#include <QString>

#include <memory>

namespace melodrift {

struct TProductInfo
{
    QString Name = QStringLiteral("Melodrift");
    // Base address of the identity's pages (local pages shipped with the program).
    QString Web;
    // Name of the settings store: $XDG_CONFIG_HOME/<Home>/<Home>.conf.
    QString Home = QStringLiteral("Quaverly");
    int Id = 1;
    // The chosen product is the music view (false: the photo view); never stored.
    bool IsMusic = true;
    bool ShowProducts = true;
};

// Filled once by LoadProductInfo before the main window is shown.
extern TProductInfo ProductInfo;

// The settings of the current identity: an INI file under the XDG config folder, with
// the value names "MediaDest", "MediaToiTunes", "Orgnize", "PicDest", "PicOrgnize", "last".
std::unique_ptr<QSettings> OpenSettings();

} // namespace melodrift
