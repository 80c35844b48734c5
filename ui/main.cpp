// Siatkomir: start-up and shut-down. The windows are created in the order
// Form1, F_metry, AboutBox and destroyed in the reverse order; Form1's
// destruction writes the settings file.

#include <QApplication>
#include <clocale>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "settings/settings.h"
#include "ui/about.h"
#include "ui/error_handler.h"
#include "ui/main_window.h"
#include "ui/metry.h"

namespace {

// The user's regional decimal separator, read once; what the numbers written
// back into fields use. A separator of several bytes cannot be one character of
// a field's text, so '.' stands in for it.
char RegionalDecimalSeparator() {
    std::setlocale(LC_NUMERIC, "");
    const char* point = std::localeconv()->decimal_point;
    const char separator = point != nullptr && std::strlen(point) == 1 ? point[0] : '.';
    // Nothing else may depend on the locale's number format.
    std::setlocale(LC_NUMERIC, "C");
    return separator;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::string title = siatkomir::ApplicationTitleFor(argc > 0 ? argv[0] : "siatkomir");
    QApplication::setApplicationName(QString::fromStdString(title));
    QApplication::setWindowIcon(siatkomir::ProgramIcon());
    // Closing Form1 ends the run, even with another window still open.
    QApplication::setQuitOnLastWindowClosed(false);
    const char decimalSeparator = RegionalDecimalSeparator();

    try {
        // Building Form1 runs FormCreate; its errors are shown before the window is.
        auto form1 = std::make_unique<siatkomir::MainWindow>(decimalSeparator,
                                                             siatkomir::DefaultSettingsPath());
        QObject::connect(form1.get(), &siatkomir::MainWindow::Closed, &application, &QApplication::quit);
        form1->show();

        // F_metry, the scale window: hidden until "Ustal MM1B"; pressed again while
        // the window is open, it only brings the window to the front.
        auto fMetry = std::make_unique<siatkomir::MetryWindow>(
            [form = form1.get()] { return form->ImagePath(); },
            [form = form1.get()](const std::string& text) {
                form->SetText(siatkomir::Field::Edit_MM1B, text);
            },
            decimalSeparator);
        fMetry->SetSharedPicture([session = &form1->Session()](const std::string& path) {
            return session->PictureFor(path);
        });
        form1->SetScaleWindow([window = fMetry.get()] {
            window->show();
            window->raise();
            window->activateWindow();
        });

        auto aboutBox = std::make_unique<siatkomir::AboutBox>(form1.get());
        form1->SetAboutWindow([box = aboutBox.get()] { box->ShowNonModal(); });

        application.exec();

        aboutBox.reset();
        fMetry.reset();
        form1.reset();
    } catch (const std::exception& error) {
        // Something failed while a window was being built: say so and stop.
        siatkomir::ShowApplicationError(error.what());
        return 1;
    }
    return 0;
}
