/*
 * Decides whether a planned save may go over an existing calibration file: plans that need no
 * question pass straight through, and otherwise the answer comes from the installed function or,
 * without one, from a modal message box worded after what the file was found to hold.
 */
#include "ui/replace_question.h"

#include <QByteArray>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

namespace siatkomir {

bool ReplaceQuestion::MayReplace(const SavePlan& plan) const {
    // A refused plan passes unasked, so true here does not mean that the save will write.
    if (!plan.Refusal.empty()) return true;
    const PlannedFile& map = plan.Calibration();
    if (!AskBeforeReplacing(map.Existing)) return true;
    return Ask(QFile::decodeName(QByteArray::fromStdString(map.Name)), map.Existing);
}

bool ReplaceQuestion::Ask(const QString& calibrationFile, ExistingCalibration existing) const {
    if (answer_) return answer_(calibrationFile, existing);
    QString why;
    switch (existing) {
    case ExistingCalibration::OtherPicture:
        why = QStringLiteral("Plik %1 jest już kalibracją innego obrazu.");
        break;
    case ExistingCalibration::OtherPlace:
        why = QStringLiteral("Plik %1 ma już inne współrzędne narożników niż te, które teraz byłyby zapisane.");
        break;
    default:
        why = QStringLiteral("Nie da się sprawdzić, co zawiera plik %1.");
        break;
    }
    QMessageBox box(QMessageBox::Question, window_->windowTitle(),
                    why.arg(calibrationFile) + QStringLiteral("\n\nZastąpić go?"), QMessageBox::NoButton, window_);
    QPushButton* replace = box.addButton(QStringLiteral("Zastąp"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Zachowaj"), QMessageBox::RejectRole);
    box.setDefaultButton(keep);
    // Escape or closing the box then counts as keep, so only choosing the replace button returns
    // true.
    box.setEscapeButton(keep);
    box.exec();
    return box.clickedButton() == replace;
}

}  // namespace siatkomir
