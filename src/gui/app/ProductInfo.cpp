#include "ProductInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace melodrift {

TProductInfo ProductInfo;

namespace {

struct TIdentity
{
    int Id;
    const char* Name;
    const char* Home;
    bool ShowProducts;
};

// Id 0 or any value not listed here selects the first row.
constexpr TIdentity cIdentities[] = {
    {1, "Melodrift", "Quaverly", true},
    {2, "Tonecask", "Tonecaskery", true},
    {3, "Brightfolk", "brightfolkr", false},
    {4, "Lumenreel", "lumenreelr", false},
};

// The length of the first line of the marker file, or -1 when there is no line. Blanks and
// control characters around it do not count.
int FirstLineLength(const QString& AFile)
{
    QFile file(AFile);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Nobody writes a long marker; a huge file is not read whole.
    const QByteArray bytes = file.read(64 * 1024);
    if (bytes.isEmpty())
        return -1;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.isEmpty())
        return -1;
    qsizetype end = 0;
    while (end < text.size() && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
        ++end;
    QString line = text.left(end);
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && line[first].unicode() <= 0x20)
        ++first;
    while (last > first && line[last - 1].unicode() <= 0x20)
        --last;
    // Characters, not UTF-16 units: a letter outside the basic plane counts once.
    return static_cast<int>(line.mid(first, last - first).toUcs4().size());
}

} // namespace

QString PagesRoot(const QString& AExeDir)
{
    return QDir::cleanPath(QDir(AExeDir).filePath(QStringLiteral("../share/melodrift/web")));
}

void LoadProductInfo(const QString& AExeDir)
{
    ProductInfo.IsMusic = true;
    int n = 1;
    const int length = FirstLineLength(QDir(AExeDir).filePath(QString::fromLatin1(cMarkerFileName)));
    if (length >= 0)
        n = length;
    ProductInfo.Id = n;
    const TIdentity* identity = &cIdentities[0];
    for (const TIdentity& row : cIdentities) {
        if (row.Id == n)
            identity = &row;
    }
    ProductInfo.Name = QString::fromLatin1(identity->Name);
    ProductInfo.Home = QString::fromLatin1(identity->Home);
    ProductInfo.ShowProducts = identity->ShowProducts;
    const QString pages = QDir(PagesRoot(AExeDir)).filePath(ProductInfo.Name.toLower());
    ProductInfo.Web = QUrl::fromLocalFile(pages).toString();
}

QString ProductTitle()
{
    return ProductInfo.Name + QLatin1Char(' ') + QString::fromLatin1(cVersionText);
}

std::unique_ptr<QSettings> OpenSettings()
{
    // GenericConfigLocation honours $XDG_CONFIG_HOME, so tests can point it elsewhere.
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString file = QDir(configDir).filePath(ProductInfo.Home + QLatin1Char('/') + ProductInfo.Home +
                                                  QStringLiteral(".conf"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace melodrift
