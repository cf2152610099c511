#include "display_check.h"
#include "form1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    if (!zelvo::requireDisplay("Korrin")) return 1;
    QApplication app(argc, argv);
    zelvo::endDisplayProbe();
    QApplication::setApplicationName("Korrin");
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName("korrin");
    QApplication::setWindowIcon(QIcon::fromTheme("korrin"));
    korrin::Form1 form;
    form.show();
    return app.exec();
}
