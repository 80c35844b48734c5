/*
 * Steps a window through the scans a ReviewWalk hands out. Start makes the walk, OpenNext records
 * an entry and its path and has the window open it, and AfterSave and Skip move on from there.
 * They share currentPath_: while it equals the window's image path the review goes on, and a step
 * that finds them different leaves it.
 */
#include "ui/review_flow.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPalette>
#include <QShortcut>

#include "ui/error_handler.h"
#include "ui/layout.h"
#include "ui/main_window.h"

namespace siatkomir {

namespace {

QString FromBytes(const std::string& bytes) {
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

}  // namespace

ReviewFlow::ReviewFlow(MainWindow& window) : QObject(&window), window_(window) {
    notice_ = new QLabel(&window);
    notice_->setObjectName(QStringLiteral("ReviewNotice"));
    const layout::Rect& place = layout::kReviewNotice;
    notice_->setGeometry(place.Left, place.Top, place.Width, place.Height);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    notice_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 40, 170));
    notice_->setPalette(palette);
    notice_->hide();
    // The enlarged settings panel covers it, as it covers the views.
    if (auto* panel = window.findChild<QWidget*>(QStringLiteral("GroupBox2"))) notice_->stackUnder(panel);
    auto* skipKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), &window);
    skipKey->setContext(Qt::WindowShortcut);
    connect(skipKey, &QShortcut::activated, this, &ReviewFlow::Skip);
    // Another file opened in the window ends the review at once, the notice too.
    connect(&window, &QWidget::windowTitleChanged, this, [this] {
        // An empty path means that no scan is under review, so a title change then leaves the
        // closing message on show.
        if (!currentPath_.empty() && !OnCurrentScan()) Leave();
    });
}

void ReviewFlow::Start(const QString& folder) {
    // If making the walk throws, the flow is already inactive and the old notice hidden.
    Leave();
    walk_ = std::make_unique<ReviewWalk>(QFile::encodeName(QFileInfo(folder).absoluteFilePath()).toStdString());
    active_ = true;
    OpenNext();
}

bool ReviewFlow::AfterSave(bool written) {
    if (!active_) return false;
    if (!OnCurrentScan()) {
        Leave();
        return false;
    }
    if (!written) return true;
    // Must come before OpenNext, which overwrites currentFile_ with the next entry.
    walk_->Finished(currentFile_);
    OpenNext();
    return true;
}

void ReviewFlow::Skip() {
    if (!active_) return;
    if (!OnCurrentScan()) {
        Leave();
        return;
    }
    // Skip is run by a shortcut's signal, and an exception must not pass through Qt's event loop.
    Guarded([this] { OpenNext(); });
}

// Needs walk_ set: Start has just made it, and the other callers return early while active_ is
// false.
void ReviewFlow::OpenNext() {
    const std::optional<ReviewEntry> next = walk_->Next();
    if (!next) {
        active_ = false;
        currentPath_.clear();
        // Offered tells a list that had nothing to show from one worked off to the end, as Left is
        // 0 in both.
        if (walk_->Offered() == 0 && walk_->Left() == 0)
            Show(QStringLiteral("Nic do przejrzenia w tym katalogu."));
        else if (walk_->Left() == 0)
            Show(QStringLiteral("Lista do przejrzenia skończona."));
        else
            Show(QStringLiteral("Koniec listy do przejrzenia; zostało na niej: %1.").arg(walk_->Left()));
        return;
    }
    currentFile_ = next->file;
    const QString path = QFileInfo(FromBytes(walk_->PathOf(*next))).absoluteFilePath();
    // Set before the window opens the file, so that a title change during opening is compared with
    // the new scan and not the previous one. OnCurrentScan compares exact bytes, hence the
    // absolute path in file-system encoding.
    currentPath_ = QFile::encodeName(path).toStdString();
    Show(QStringLiteral("Do przejrzenia (%1 z %2): %3")
             .arg(walk_->Offered())
             .arg(walk_->Total())
             .arg(FromBytes(next->reason)));
    window_.OpenPictureFile(path);
}

void ReviewFlow::Leave() {
    active_ = false;
    currentPath_.clear();
    notice_->hide();
}

void ReviewFlow::Show(const QString& text) {
    notice_->setText(text);
    notice_->show();
}

bool ReviewFlow::OnCurrentScan() const {
    return window_.ImagePath() == currentPath_;
}

}  // namespace siatkomir
