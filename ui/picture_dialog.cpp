#include "ui/picture_dialog.h"

#include <dirent.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QFileSystemModel>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>
#include <string_view>

#include "picture/formats/picture_format.h"

namespace siatkomir {

namespace {

QString Latin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "All (...)" first, then one entry for each extension, in the table's order.
QStringList Filters(const QString& separator) {
    QStringList all;
    QStringList entries;
    for (const picture::PictureFormat& format : picture::kPictureFormats) {
        for (const std::string_view extension : format.Extensions) {
            if (extension.empty()) continue;
            const QString pattern = QStringLiteral("*.") + Latin1(extension);
            all << pattern;
            entries << QStringLiteral("%1 (%2)").arg(Latin1(format.DialogName), pattern);
        }
    }
    return QStringList{QStringLiteral("All (%1)").arg(all.join(separator))} + entries;
}

QComboBox* FilterCombo(const QFileDialog& dialog) {
    return dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

// Names the toolkit's listing leaves out: it shows and opens only names that
// are valid UTF-8, and scans from old archives are often named in CP1250 or
// CP852. Shown here as CP1250, the likelier of the two.
QStringList UnshownNames(const QString& folder) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) return names;
    QStringDecoder cp1250("windows-1250");
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8(name);
        if (!utf8.hasError()) continue;
        names << (cp1250.isValid() ? QString(cp1250(name)) : decoded);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

constexpr int kUnshownNamesListed = 5;

QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}
std::string ToBytes(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// A green tick: the scan is calibrated.
QIcon MapMark() {
    QPixmap tick(16, 16);
    tick.fill(Qt::transparent);
    QPainter painter(&tick);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 140, 0), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
    return QIcon(tick);
}

// The dialog's list with each scan that has its .map beside it marked. Asked
// as rows are painted, so a .map made meanwhile shows at the next repaint.
class MapMarks : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        if (index.column() == 0 && (role == Qt::DecorationRole || role == Qt::ToolTipRole)) {
            if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel())) {
                const QString path = files->filePath(mapToSource(index));
                const std::string bytes = ToBytes(path);
                if (IsScanName(ToBytes(QFileInfo(path).fileName())) && HasMapBeside(bytes)) {
                    if (role == Qt::DecorationRole) return mark_;
                    return QStringLiteral("Ma plik .map");
                }
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

private:
    QIcon mark_ = MapMark();
};

}  // namespace

int FilterShowing(int filterIndex, const QString& file) {
    const QStringList patterns = PictureFilterPatterns();
    if (filterIndex <= 0 || filterIndex >= patterns.size()) return 0;
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.isEmpty()) return 0;
    // "JPEG Image File (*.jpg)" as the toolkit has it: "*.jpg".
    const QString pattern = patterns.at(filterIndex).section(QLatin1Char('('), -1).chopped(1);
    return pattern.split(QLatin1Char(' ')).contains(QStringLiteral("*.") + suffix, Qt::CaseInsensitive) ? filterIndex
                                                                                                        : 0;
}

void DescribeStartFolder(PictureDialogRequest& request) {
    const QString folder = !request.FileName.isEmpty() ? QFileInfo(request.FileName).absolutePath()
                           : !request.Folder.isEmpty() ? request.Folder
                                                       : QDir::currentPath();
    request.Scans = ScansOfFolder(ToBytes(folder));
    request.Progress = FromBytes(ProgressText(request.Scans));
}

QString UnshownNamesNotice(const QStringList& names) {
    if (names.isEmpty()) return {};
    QString listed = names.mid(0, kUnshownNamesListed).join(QStringLiteral(", "));
    if (names.size() > kUnshownNamesListed)
        listed += QStringLiteral(" i %1 innych").arg(names.size() - kUnshownNamesListed);
    return QStringLiteral(
               "Pominięte nazwy, które nie są zapisane w UTF-8 (np. ze starych archiwów "
               "w CP1250): %1. Zmień je, aby otworzyć te pliki.")
        .arg(listed);
}

QStringList PictureFilterTexts() {
    return Filters(QStringLiteral(";"));
}
QStringList PictureFilterPatterns() {
    return Filters(QStringLiteral(" "));
}

PictureDialog::PictureDialog(QWidget* parent, const PictureDialogRequest& request, Confirmed confirmed)
    : QFileDialog(parent), confirmed_(std::move(confirmed)) {
    setObjectName(QStringLiteral("OpenPictureDialog1"));
    // Only the toolkit's own dialog lets the load run before it closes.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist must reach the loader, which
    // then reports it.
    setFileMode(QFileDialog::AnyFile);
    // Set before anything else that reaches the list.
    setProxyModel(new MapMarks(this));

    const QStringList patterns = PictureFilterPatterns();
    setNameFilters(patterns);
    const int index = request.FilterIndex >= 0 && request.FilterIndex < patterns.size() ? request.FilterIndex : 0;
    selectNameFilter(patterns.at(index));
    // The toolkit filters by the blank-separated patterns it was given; the
    // entries it shows take the ';' texts.
    if (QComboBox* combo = FilterCombo(*this)) {
        const QStringList texts = PictureFilterTexts();
        for (int i = 0; i < combo->count() && i < texts.size(); ++i)
            combo->setItemText(i, texts.at(i));
    }

    if (!request.FileName.isEmpty())
        selectFile(request.FileName);
    else if (!request.Folder.isEmpty())
        setDirectory(request.Folder);

    // Below the file list: which names of the folder the list leaves out.
    unshownNames_ = new QLabel(this);
    unshownNames_->setObjectName(QStringLiteral("unshownNames"));
    unshownNames_->setWordWrap(true);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(unshownNames_, grid->rowCount(), 0, 1, grid->columnCount());
    // Below that: how many of the folder's scans have their .map.
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("mapProgress"));
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(progress_, grid->rowCount(), 0, 1, grid->columnCount());
    // The list's model follows every change of folder, typed, clicked or set.
    const auto folderShown = [this](const QString& folder) {
        ShowUnshownNames(folder);
        ShowProgress(folder);
    };
    if (auto* model = findChild<QFileSystemModel*>()) {
        connect(model, &QFileSystemModel::rootPathChanged, this, folderShown);
    } else {
        connect(this, &QFileDialog::directoryEntered, this, folderShown);
    }
    folderShown(directory().absolutePath());
}

void PictureDialog::ShowProgress(const QString& folder) {
    const QString text = FromBytes(ProgressText(ScansOfFolder(ToBytes(folder))));
    progress_->setText(text);
    progress_->setHidden(text.isEmpty());
}

void PictureDialog::ShowUnshownNames(const QString& folder) {
    const QString notice = UnshownNamesNotice(UnshownNames(folder));
    unshownNames_->setText(notice);
    unshownNames_->setHidden(notice.isEmpty());
}

int PictureDialog::FilterIndex() const {
    const QComboBox* combo = FilterCombo(*this);
    return combo != nullptr ? combo->currentIndex() : 0;
}

void PictureDialog::done(int result) {
    // done() rather than accept(): accept() also runs when a folder name is typed
    // and the dialog merely changes into it.
    if (result == QDialog::Accepted) {
        // Return pressed while the name completer shows its list leaves that list
        // on screen, where it would swallow the next click in the main window.
        for (QCompleter* completer : findChildren<QCompleter*>())
            if (completer->popup() != nullptr) completer->popup()->hide();
        const QStringList files = selectedFiles();
        if (!files.isEmpty() && confirmed_) confirmed_(files.first(), FilterIndex());
    }
    QFileDialog::done(result);
}

}  // namespace siatkomir
