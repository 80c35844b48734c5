// Siatkomir: start-up and shut-down. The windows are created in the order
// Form1, F_metry, AboutBox and destroyed in the reverse order; Form1's
// destruction writes the settings file. A file named on the command line is
// opened once all three exist.

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "core/regional.h"
#include "settings/instance_lock.h"
#include "settings/settings.h"
#include "settings/template_search.h"
#include "series/last_scan.h"
#include "ui/about.h"
#include "ui/command_line.h"
#include "ui/error_handler.h"
#include "ui/file_drop.h"
#include "ui/hand_over.h"
#include "ui/main_window.h"
#include "ui/metry.h"
#include "ui/series_work.h"
#include "ui/slow_work.h"

#ifndef SIATKOMIR_VERSION
#define SIATKOMIR_VERSION "unknown"
#endif

namespace {

// --help and --version print and end the run; a wrong command line says what
// is wrong. -1 when the program is to run.
int Answer(const siatkomir::CommandLine& line) {
    using Action = siatkomir::CommandLine::Action;
    switch (line.What) {
    case Action::Help:
        std::fputs(siatkomir::HelpText(SIATKOMIR_VERSION).c_str(), stdout);
        return 0;
    case Action::Version:
        std::fputs(siatkomir::VersionText(SIATKOMIR_VERSION).c_str(), stdout);
        return 0;
    case Action::Wrong:
        std::fprintf(stderr, "siatkomir: %s\nUżycie: siatkomir [PLIK]; siatkomir --help mówi więcej.\n",
                     line.Error.c_str());
        return 2;
    case Action::Run:
        break;
    }
    return -1;
}

// The program speaks Polish, so the toolkit's own texts (the file dialog, the
// standard buttons, the text fields' menus) do too, whatever the system's language.
void UsePolishToolkitTexts(QApplication& application) {
    // Dates and sizes in the file dialog too. The program's own numbers never go
    // through QLocale: they follow the regional separator read above.
    QLocale::setDefault(QLocale(QLocale::Polish, QLocale::Poland));
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_pl"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the toolkit starts, which needs a display.
    if (const int done = Answer(siatkomir::InformationRequest(argc, argv)); done >= 0) return done;
    QApplication application(argc, argv);
    const siatkomir::CommandLine commandLine = siatkomir::ParseCommandLine(argc, argv);
    if (const int done = Answer(commandLine); done >= 0) return done;
    const std::string title = siatkomir::ApplicationTitleFor(argc > 0 ? argv[0] : "siatkomir");
    QApplication::setApplicationName(QString::fromStdString(title));
    QApplication::setWindowIcon(siatkomir::ProgramIcon());
    // Closing Form1 ends the run, even with another window still open.
    QApplication::setQuitOnLastWindowClosed(false);
    // Read once: what the numbers written back into fields use.
    const char decimalSeparator = siatkomir::RegionalDecimalSeparator();
    // Nothing else may depend on the locale's number format.
    std::setlocale(LC_NUMERIC, "C");
    UsePolishToolkitTexts(application);
    // A metafile takes seconds to draw: the windows stay responsive meanwhile.
    siatkomir::KeepWindowsAliveDuringLoads();

    // One settings file, one writer: a second copy would overwrite at its close
    // what this one saves at its own, so it steps aside. Held to the end, past
    // the settings' writing.
    const std::string settingsPath = siatkomir::DefaultSettingsPath();
    const siatkomir::SettingsLock settingsLock(settingsPath);
    const QString handOverSocket = QFile::decodeName(siatkomir::HandOverSocketPath(settingsPath).c_str());
    if (settingsLock.Status() == siatkomir::SettingsLock::State::HeldElsewhere) {
        // A scan for the running window (a file manager's "Open with") goes to
        // it, and this copy has nothing more to do. Without a file, or when the
        // running copy cannot be reached, the user is told as before.
        if (!commandLine.File.empty() &&
            siatkomir::HandToRunningWindow(handOverSocket,
                                           QFileInfo(QFile::decodeName(commandLine.File.c_str())).absoluteFilePath()))
            return 0;
        QMessageBox box(QMessageBox::Information, QApplication::applicationName(),
                        QStringLiteral("Siatkomir jest już uruchomiony.\n"
                                       "Ustawienia zapisuje tylko jedna kopia programu naraz: "
                                       "pracuj w otwartym oknie albo zamknij je i uruchom program ponownie."),
                        QMessageBox::Ok);
        box.exec();
        return 1;
    }

    try {
        // Building Form1 runs FormCreate; its errors are shown before the window is.
        auto form1 = std::make_unique<siatkomir::MainWindow>(
            decimalSeparator, settingsPath, siatkomir::FindTemplate(settingsPath, siatkomir::ProgramFolder()), nullptr,
            siatkomir::FindDefaultSettings(siatkomir::ProgramFolder()));
        form1->Series().SetLastScanFile(siatkomir::DefaultLastScanPath());
        QObject::connect(form1.get(), &siatkomir::MainWindow::Closed, &application, &QApplication::quit);
        QScreen* screen = QGuiApplication::screenAt(form1->frameGeometry().center());
        if (screen == nullptr) screen = QGuiApplication::primaryScreen();
        if (screen != nullptr) {
            // At a fractional scale factor the screen's size in device-independent
            // pixels is rounded, up as often as down; a pixel less keeps the
            // window's last row and column on the screen.
            QRect available = screen->availableGeometry();
            const qreal ratio = screen->devicePixelRatio();
            if (ratio != std::floor(ratio)) available.adjust(0, 0, -1, -1);
            form1->FitOnScreen(available);
        }
        form1->show();
        // A scan dropped from a file manager opens as if confirmed in the dialog.
        new siatkomir::FileDropTarget(form1.get(),
                                      [form = form1.get()](const QString& path) { form->OpenPictureFile(path); });

        // F_metry, the scale window: hidden until "Ustal MM1B"; pressed again while
        // the window is open, it only brings the window to the front.
        auto fMetry = std::make_unique<siatkomir::MetryWindow>(
            [form = form1.get()] { return form->ImagePath(); },
            [form = form1.get()](const std::string& text) { form->SetText(siatkomir::Field::Edit_MM1B, text); },
            decimalSeparator);
        fMetry->SetSharedPicture(
            [session = &form1->Session()](const std::string& path) { return session->PictureFor(path); });
        form1->SetScaleWindow([window = fMetry.get()] {
            window->show();
            window->raise();
            window->activateWindow();
        });

        auto aboutBox = std::make_unique<siatkomir::AboutBox>(form1.get());
        form1->SetAboutWindow([box = aboutBox.get()] { box->ShowNonModal(); });

        // Scans handed over by copies started later open here, as a drop does.
        siatkomir::HandOverServer handOver(
            settingsLock.Status() == siatkomir::SettingsLock::State::Held ? handOverSocket : QString(),
            [form = form1.get()](const QString& path) {
                form->OpenPictureFile(path);
                form->raise();
                form->activateWindow();
            });

        if (!commandLine.File.empty()) {
            // Relative to the folder the program was started in.
            const QString file = QFileInfo(QFile::decodeName(commandLine.File.c_str())).absoluteFilePath();
            QTimer::singleShot(0, form1.get(), [form = form1.get(), file] { form->OpenPictureFile(file); });
        }
        if (!commandLine.Review.empty()) {
            const QString folder = QFileInfo(QFile::decodeName(commandLine.Review.c_str())).absoluteFilePath();
            QTimer::singleShot(0, form1.get(), [form = form1.get(), folder] { form->ReviewFolder(folder); });
        }

        application.exec();

        aboutBox.reset();
        fMetry.reset();
        form1.reset();
    } catch (const std::exception& error) {
        // Something failed while a window was being built: say so and stop.
        siatkomir::ShowApplicationError(siatkomir::MessageOf(error, "starting the program"));
        return 1;
    }
    return 0;
}
