// The question before a save replaces a .map that may hold another sheet's
// calibration (mapfile/existing.h): "Zastąp" writes, "Zachowaj" (the default)
// keeps the file and nothing is written. It reads the save's plan, never the disk.
#pragma once

#include <QString>

#include <functional>

#include "mapfile/existing.h"
#include "mapfile/save_plan.h"

class QWidget;

namespace siatkomir {

class ReplaceQuestion {
public:
    // true replaces the file, false keeps it.
    using Answer = std::function<bool(const QString& calibrationFile, ExistingCalibration existing)>;

    // Asks in a message box over `window`.
    explicit ReplaceQuestion(QWidget* window) : window_(window) {}
    // Answers instead of the message box (for running without a screen).
    void SetAnswer(Answer answer) { answer_ = std::move(answer); }

    // False when the user chose to keep the .map already there. Only a save
    // that gets as far as writing asks: its refusal comes first, as it would
    // without the question.
    bool MayReplace(const SavePlan& plan) const;

private:
    bool Ask(const QString& calibrationFile, ExistingCalibration existing) const;

    QWidget* window_;
    Answer answer_;
};

}  // namespace siatkomir
