// Working through a folder of scans as a series, in the main window: where the
// picture dialog starts and which scan it has picked (series/dialog_start.h),
// what it shows of the folder, the scan opened last kept for the next run, and
// "the next scan without a .map" from the window's menu or its key.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <string>

#include "ui/picture_dialog.h"

namespace siatkomir {

class MainWindow;
class WindowMenu;

// The entry's key: Ctrl+N, which no control of the window takes.
inline const QKeySequence kNextWithoutMapKey = QKeySequence(Qt::CTRL | Qt::Key_N);
inline constexpr const char* kNextWithoutMapEntry = "Następny skan bez pliku .map";

class SeriesWork : public QObject {
    Q_OBJECT
public:
    SeriesWork(MainWindow& window, char decimalSeparator, WindowMenu& menu);

    // Where the scan opened last is kept (series/last_scan.h); empty keeps
    // nothing and reads nothing, as in the window's tests.
    void SetLastScanFile(std::string path) { lastScanFile_ = std::move(path); }

    // How the picture dialog starts now; `afterSeriesStep` inside save-and-next.
    PictureDialogRequest DialogRequest(bool afterSeriesStep, int filterIndex) const;
    // A scan was opened (from the dialog, the command line, a drop).
    void ScanOpened(const QString& fullPath);
    // Opens the next scan of the folder without a .map, in sheet order, as if
    // picked in the dialog; says so when there is none.
    void OpenNextWithoutMap();

private:
    MainWindow& window_;
    char decimalSeparator_;
    std::string lastScanFile_;
};

}  // namespace siatkomir
