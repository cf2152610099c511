#include "console_main.h"

#include "display_check.h"
#include "labor.h"
#include "tavrel_link.h"
#include "termination_signals.h"

#include <QApplication>
#include <QIcon>
#include <QMessageBox>

#include <cstdio>

namespace zelvo {

namespace {

void reportFatal(ConsoleEdition edition, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programName(edition), message.c_str());
    std::fflush(stderr);
    // A desktop user started from a menu sees no terminal; headless runs have
    // nobody to close a box.
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        QMessageBox::critical(nullptr, programName(edition), QString::fromStdString(message));
}

} // namespace

int runConsole(ConsoleEdition edition, int argc, char** argv) {
    TerminationSignals::holdBack();
    if (!requireDisplay(programName(edition))) return 1;
    QApplication application(argc, argv);
    endDisplayProbe();
    QApplication::setApplicationName(programName(edition));
    // Lets the desktop match the window to its menu entry and icon.
    const QString desktopId = QString(programName(edition)).toLower();
    QGuiApplication::setDesktopFileName(desktopId);
    QApplication::setWindowIcon(QIcon::fromTheme(desktopId));
    TavrelLink link([edition](const std::string& message) { reportFatal(edition, message); });
    Labor labor(edition, link);
    TerminationSignals termination(&labor);
    labor.load();
    if (termination.received()) {
        labor.unload();
        return 0;
    }
    labor.show();
    return application.exec();
}

} // namespace zelvo
