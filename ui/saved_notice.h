// The confirmation of a save: "Zapisano <file>" in green below the shape note
// for a few seconds, so that a save is seen without a box to close.
#pragma once

#include <QObject>
#include <QTimer>

#include <string>

class QLabel;
class QWidget;

namespace siatkomir {

inline constexpr int kSavedNoticeMs = 3000;

class SavedNotice : public QObject {
    Q_OBJECT
public:
    // Lies on `window`, under the enlarged settings panel `panel`.
    SavedNotice(QWidget* window, QWidget* panel);

    // `calibrationFile` was written (file-system bytes).
    void Show(const std::string& calibrationFile);
    // The confirmation's few seconds start again (once a dialog that covered it has closed).
    void ShowAgain();
    // How many saves were confirmed so far.
    int Saves() const { return saves_; }

private:
    QLabel* notice_ = nullptr;
    QTimer timer_;
    int saves_ = 0;
};

}  // namespace siatkomir
