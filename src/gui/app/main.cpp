// melodrift [--device PATH | --device sim:PATH] [--version]
//   --device PATH      serve a folder holding iPod_Control/iTunes/ as a classic iPod (an unusual
//                      mount, a copy of an iPod); the volume scan is skipped
//   --device sim:PATH  serve a folder as a simulated iPhone, as melodrift-cli does
//   --version          print the program's name and version

#include "core/device/SimulatedDevice.h"
#include "gui/app/MainForm.h"
#include "gui/app/ProductInfo.h"
#include "platform/SystemServices.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char* cSimPrefix = "sim:";

QString ExeDir(const char* AArgv0)
{
    // Before the application object exists: /proc knows where the running program is.
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return QFileInfo(target).absolutePath();
    return QFileInfo(QString::fromLocal8Bit(AArgv0)).absolutePath();
}

int Usage(const char* AMessage)
{
    std::fprintf(stderr, "melodrift: %s\nUsage: melodrift [--device PATH | --device sim:PATH] [--version]\n",
                 AMessage);
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    std::string device;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            melodrift::LoadProductInfo(ExeDir(argv[0]));
            std::printf("%s\n", melodrift::ProductTitle().toUtf8().constData());
            return 0;
        }
        if (std::strcmp(argv[i], "--device") == 0) {
            if (i + 1 >= argc)
                return Usage("--device needs a folder");
            device = argv[++i];
        } else if (std::strncmp(argv[i], "--device=", 9) == 0) {
            device = argv[i] + 9;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: melodrift [--device PATH | --device sim:PATH] [--version]\n");
            return 0;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            // Qt's own options (-platform, -style ...) have one dash and pass through.
            return Usage("unknown option");
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Melodrift"));
    QApplication::setDesktopFileName(QStringLiteral("melodrift"));

    melodrift::TMainForm::TSetup setup;
    if (device.rfind(cSimPrefix, 0) == 0) {
        const QString folder = QDir(QString::fromStdString(device.substr(std::strlen(cSimPrefix)))).absolutePath();
        if (!QFileInfo(folder).isDir())
            return Usage("no such folder to serve as a device");
        auto sim = std::make_shared<melodrift::TSimulatedDevice>();
        sim->Attach(sim->AddDevice(folder.toStdString()));
        // The simulated device stands where libimobiledevice would; the rest is the system's.
        setup.CreateSession = [sim](melodrift::TDeviceConnectEvent AOnConnect) {
            return std::make_unique<melodrift::TIpodDevice>(std::move(AOnConnect),
                                                            melodrift::SystemDeviceServices(sim));
        };
    } else {
        setup.DeviceFolder = QString::fromStdString(device);
    }

    melodrift::TMainForm window(std::move(setup));
    window.show();
    return QApplication::exec();
}
