#include "ProductInfo.h"

#include <QDir>
#include <QStandardPaths>

namespace melodrift {

TProductInfo ProductInfo;

std::unique_ptr<QSettings> OpenSettings()
{
    // GenericConfigLocation honours $XDG_CONFIG_HOME, so tests can point it elsewhere.
    const QString configDir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString file = QDir(configDir).filePath(ProductInfo.Home + QLatin1Char('/') + ProductInfo.Home +
                                                  QStringLiteral(".conf"));
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace melodrift
