/*
 * Shows the path of the file just written in a green label that a single-shot timer hides again.
 * Show sets the text and counts the save; ShowAgain only displays the label and restarts the
 * timer.
 */
#include "ui/saved_notice.h"

#include <QByteArray>
#include <QFile>
#include <QLabel>
#include <QPalette>

#include "ui/layout.h"

namespace siatkomir {

SavedNotice::SavedNotice(QWidget* window, QWidget* panel) : QObject(window) {
    const layout::Rect place = layout::kSavedNotice;
    notice_ = new QLabel(window);
    notice_->setObjectName(QStringLiteral("SavedNotice"));
    notice_->setGeometry(place.Left, place.Top, place.Width, place.Height);
    notice_->setWordWrap(true);
    notice_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = notice_->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 120, 0));
    notice_->setPalette(palette);
    notice_->hide();
    notice_->stackUnder(panel);
    timer_.setSingleShot(true);
    timer_.setInterval(kSavedNoticeMs);
    connect(&timer_, &QTimer::timeout, notice_, &QWidget::hide);
}

void SavedNotice::Show(const std::string& calibrationFile) {
    const QString text = QStringLiteral("Zapisano ") + QFile::decodeName(QByteArray::fromStdString(calibrationFile));
    // Cutting the middle keeps the file name at the end readable; the tooltip has the full path.
    notice_->setText(notice_->fontMetrics().elidedText(text, Qt::ElideMiddle, notice_->width()));
    notice_->setToolTip(text);
    ShowAgain();
    ++saves_;
}

void SavedNotice::ShowAgain() {
    notice_->show();
    // Restarts a running timer too: a second save 2 s after the first keeps the label up until 5
    // s.
    timer_.start();
}

}  // namespace siatkomir
