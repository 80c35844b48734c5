#include "ui/picture_dialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <array>

namespace siatkomir {

namespace {

struct FileType {
    const char* Description;
    const char* Pattern;
};

// In the order the loader's table gives them.
constexpr std::array<FileType, 6> kFileTypes = {{
    {"JPEG Image File", "*.jpg"},
    {"JPEG Image File", "*.jpeg"},
    {"Bitmaps", "*.bmp"},
    {"Icons", "*.ico"},
    {"Enhanced Metafiles", "*.emf"},
    {"Metafiles", "*.wmf"},
}};

QStringList Filters(const QString& separator) {
    QStringList all;
    for (const FileType& type : kFileTypes) all << QString::fromLatin1(type.Pattern);
    QStringList filters{QStringLiteral("All (%1)").arg(all.join(separator))};
    for (const FileType& type : kFileTypes)
        filters << QStringLiteral("%1 (%2)").arg(QString::fromLatin1(type.Description),
                                                 QString::fromLatin1(type.Pattern));
    return filters;
}

QComboBox* FilterCombo(const QFileDialog& dialog) {
    return dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

}  // namespace

QStringList PictureFilterTexts() { return Filters(QStringLiteral(";")); }
QStringList PictureFilterPatterns() { return Filters(QStringLiteral(" ")); }

PictureDialog::PictureDialog(QWidget* parent, const PictureDialogRequest& request,
                             Confirmed confirmed)
    : QFileDialog(parent), confirmed_(std::move(confirmed)) {
    setObjectName(QStringLiteral("OpenPictureDialog1"));
    // Only the toolkit's own dialog lets the load run before it closes.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name of a file that does not exist must reach the loader, which
    // then reports it.
    setFileMode(QFileDialog::AnyFile);

    const QStringList patterns = PictureFilterPatterns();
    setNameFilters(patterns);
    const int index = request.FilterIndex >= 0 && request.FilterIndex < patterns.size()
                          ? request.FilterIndex
                          : 0;
    selectNameFilter(patterns.at(index));
    // The toolkit filters by the blank-separated patterns it was given; the
    // entries it shows take the ';' texts.
    if (QComboBox* combo = FilterCombo(*this)) {
        const QStringList texts = PictureFilterTexts();
        for (int i = 0; i < combo->count() && i < texts.size(); ++i) combo->setItemText(i, texts.at(i));
    }

    if (!request.FileName.isEmpty()) selectFile(request.FileName);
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
