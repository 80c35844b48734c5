#include "ui/series_work.h"

#include <QDir>
#include <QFile>
#include <exception>

#include "mapfile/writer.h"
#include "series/dialog_start.h"
#include "series/folder_scans.h"
#include "series/last_scan.h"
#include "settings/settings.h"
#include "sheets/encode.h"
#include "ui/error_handler.h"
#include "ui/main_window.h"
#include "ui/window_menu.h"

namespace siatkomir {

namespace {
QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}
std::string ToBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}
}  // namespace

SeriesWork::SeriesWork(MainWindow& window, char decimalSeparator, WindowMenu& menu)
    : QObject(&window), window_(window), decimalSeparator_(decimalSeparator) {
    setObjectName(QStringLiteral("SeriesWork"));
    menu.AddEntry(QString::fromUtf8(kNextWithoutMapEntry), kNextWithoutMapKey, [this] { OpenNextWithoutMap(); });
}

PictureDialogRequest SeriesWork::DialogRequest(bool afterSeriesStep, int filterIndex) const {
    DialogStartFacts facts;
    facts.imagePath = window_.ImagePath();
    facts.afterSeriesStep = afterSeriesStep;
    // Only a help in picking: whatever goes wrong here, the dialog still opens.
    if (afterSeriesStep) {
        try {
            facts.nextSheet = SheetNameForFields(window_, decimalSeparator_);
        } catch (const std::exception&) {}
    }
    facts.coordinatesFromName = window_.Checked(Flag::CheckBox3);
    if (QDir::current().exists()) facts.currentFolder = ToBytes(QDir::currentPath());
    facts.homeFolder = UserHomeFolder();
    facts.lastScan = ReadLastScan(lastScanFile_);
    const DialogStart start = ChooseDialogStart(facts);

    PictureDialogRequest request;
    request.FileName = FromBytes(start.file);
    request.Folder = FromBytes(start.folder);
    // A scan of the series in another format than the entry chosen last must
    // show in the list: then the dialog starts on "All".
    request.FilterIndex = start.file == facts.imagePath ? filterIndex : FilterShowing(filterIndex, request.FileName);
    DescribeStartFolder(request);
    return request;
}

void SeriesWork::ScanOpened(const QString& fullPath) {
    // Only a help for the next run: a state folder that cannot be written
    // must not stand in the way of the work.
    try {
        WriteLastScan(lastScanFile_, ToBytes(fullPath));
    } catch (const std::exception&) {}
}

void SeriesWork::OpenNextWithoutMap() {
    Guarded([this] {
        std::string current = window_.ImagePath();
        if (current.empty()) current = ReadLastScan(lastScanFile_);
        const ImageNames names = DeriveImageNames(current);
        const std::string folder = names.Folder.empty() ? ToBytes(QDir::currentPath()) + "/" : names.Folder;
        const std::optional<std::string> next = NextWithoutMap(ScansOfFolder(folder), names.BaseName);
        if (!next) {
            ShowPlainMessage("Każdy skan w folderze " + folder + " ma już plik .map.");
            return;
        }
        window_.OpenPictureFile(FromBytes(folder + *next));
    });
}

}  // namespace siatkomir
