// The window's review of a folder's list of scans that need a look (the list
// siatkomir-batch leaves, series/review_list.h): the listed scans are opened
// one after another as if confirmed in the picture dialog, each with the
// batch's reason in a notice; once a save has written a scan's .map it leaves
// the list and the next listed scan opens; at the end the notice says the
// list is done. Ctrl+PgDn passes a scan over (it stays listed), so that one
// that cannot be finished now (unreadable, or waiting for a rescan) does not
// hold up the rest. Opening another file (through the dialog, a drop) or
// closing the window leaves the review; the list file keeps what is left. Thin
// over series/review_walk.h; the window calls it after each save.
#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <string>

#include "series/review_walk.h"

class QLabel;

namespace siatkomir {

class MainWindow;

class ReviewFlow : public QObject {
    Q_OBJECT
public:
    // Its notice is built in `window`, hidden.
    explicit ReviewFlow(MainWindow& window);

    // Starts the review of `folder`'s list with its first scan; a review under
    // way is left first. Raises what reading the list raises.
    void Start(const QString& folder);

    // After a save of the window; `written`: it wrote the .map. True when the
    // review takes over what follows (save-and-next neither steps nor opens the
    // dialog then): the next scan opened, or, when nothing was written, the
    // scan kept open. False once the user opened another file: the review is
    // left and the window goes on as usual. Raises what taking the scan off
    // the list raises (the scan stays open then).
    bool AfterSave(bool written);

    // The next listed scan without saving this one, which stays on the list
    // (Ctrl+PgDn, or a menu entry). Nothing outside a review. Runs under the
    // error handler.
    void Skip();

    bool Active() const { return active_; }
    QLabel* Notice() const { return notice_; }

private:
    void OpenNext();
    void Leave();
    void Show(const QString& text);
    // Whether the window holds the scan the review opened.
    bool OnCurrentScan() const;

    MainWindow& window_;
    QLabel* notice_ = nullptr;
    std::unique_ptr<ReviewWalk> walk_;
    std::string currentFile_;  // in the list
    std::string currentPath_;  // as the window's image path
    bool active_ = false;
};

}  // namespace siatkomir
