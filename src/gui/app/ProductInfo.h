#pragma once
// The program's identity, fixed once at start from the marker file beside the executable,
// and the settings store that goes with it.

#include <QSettings>
#include <QString>

#include <memory>

namespace melodrift {

// Follows the product name after one space: window title, about box, the record "last".
constexpr const char* cVersionText = MELODRIFT_VERSION_TEXT;
// The marker file beside the executable; only the trimmed length of its first line counts.
constexpr const char* cMarkerFileName = "pddata.dat";

struct TProductInfo
{
    QString Name = QStringLiteral("Melodrift");
    // Base address of the identity's pages: a file URL of the folder holding the local pages
    // ("/support.html", "/products.html", "/driftguide.html", "/index.html" are appended).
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

// Fills ProductInfo from the marker file in AExeDir: the length of its first line, without
// surrounding blanks and control characters, selects the identity (1 when the file is absent
// or holds no line).
void LoadProductInfo(const QString& AExeDir);

// Name + " " + version.
QString ProductTitle();

// The folder holding the local pages of every identity, found beside the executable
// (<exe>/../share/melodrift/web, both in the build tree and installed).
QString PagesRoot(const QString& AExeDir);

// The settings of the current identity: an INI file under the XDG config folder, with
// the value names "MediaDest", "MediaToiTunes", "Orgnize", "PicDest", "PicOrgnize", "last".
std::unique_ptr<QSettings> OpenSettings();

} // namespace melodrift
