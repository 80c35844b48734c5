// The picture-open dialog (OpenPictureDialog1). The load of a confirmed file runs
// inside the dialog, after the user has confirmed and before the dialog closes:
// the file is loaded and any error shown while the dialog is still on screen.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "series/folder_scans.h"

class QLabel;

namespace siatkomir {

// The file-type entries as the user sees them, "All (...)" first: the patterns
// are joined by ';'.
QStringList PictureFilterTexts();
// The same entries as the toolkit needs them, patterns separated by blanks (it
// splits on blanks only, so "*.jpg;*.jpeg" would match no file at all).
QStringList PictureFilterPatterns();

// The dialog's notice of names in the folder that its list cannot show (not
// valid UTF-8); empty when there are none.
QString UnshownNamesNotice(const QStringList& names);

// How the dialog starts.
struct PictureDialogRequest {
    QString FileName;  // the file picked at the start: the current image path, or the series' next scan (may be empty)
    int FilterIndex = 0;  // entry of PictureFilterTexts() chosen at the start
    QString Folder;       // where it opens when FileName is empty; empty: the current folder
    // What the dialog shows of the folder it opens in: its scans in sheet
    // order, each marked when its .map is beside it, and their count.
    std::vector<FolderScan> Scans;
    QString Progress;  // "37 z 120 ma plik .map"; empty without scans
};

// The entry to start on so that `file` shows in the list: `filterIndex` when
// its pattern takes the file's extension (in any letter case), else "All".
int FilterShowing(int filterIndex, const QString& file);

// The marked scans and the count of the folder the request opens in.
void DescribeStartFolder(PictureDialogRequest& request);

class PictureDialog : public QFileDialog {
    Q_OBJECT
public:
    // `confirmed` gets the confirmed file and the entry chosen when it was
    // confirmed; it runs while the dialog is still open.
    using Confirmed = std::function<void(const QString& path, int filterIndex)>;

    PictureDialog(QWidget* parent, const PictureDialogRequest& request, Confirmed confirmed);

    void done(int result) override;

private:
    int FilterIndex() const;
    void ShowUnshownNames(const QString& folder);
    void ShowProgress(const QString& folder);

    Confirmed confirmed_;
    QLabel* unshownNames_ = nullptr;
    QLabel* progress_ = nullptr;
};

}  // namespace siatkomir
