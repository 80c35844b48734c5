// Form1, the main window: the four corner views, the coordinate and size fields,
// the command buttons and the settings panel. It is the SheetFields every
// operation reads and writes, and it runs every handler under the application's
// error handler. The controls come from the table in ui/layout.h; the aids to
// placing corners and saving are classes of their own over the fields and the
// views (ui/shape_notice.h, ui/proposal_marks.h, ui/saved_notice.h,
// ui/replace_question.h), and the fit on the screen is ui/window_fit.h.
#pragma once

#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/sheet_fields.h"
#include "mapfile/calibration_template.h"
#include "mapfile/save_plan.h"
#include "settings/settings.h"
#include "sheets/step.h"
#include "ui/corner_view.h"
#include "ui/main_controls.h"
#include "ui/picture_dialog.h"
#include "ui/picture_session.h"
#include "ui/replace_question.h"
#include "ui/window_fit.h"

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace siatkomir {

class Magnifier;
class ReviewFlow;
class SeriesWork;
class WindowMenu;
class ProposalMarks;
class SavedNotice;
class ShapeNotice;
class SheetDoneCheck;

class MainWindow : public QWidget, public SheetFields {
    Q_OBJECT
public:
    // decimalSeparator: the user's regional one, read once at start-up.
    // Building the window runs FormCreate: the settings file at settingsPath and
    // the template at templatePath (relative to the current directory);
    // defaultSettingsPath, when given, stands in for a settings file that does
    // not exist yet (the installed defaults).
    MainWindow(char decimalSeparator, std::string settingsPath, std::string templatePath = kTemplateFileName,
               QWidget* parent = nullptr, std::string defaultSettingsPath = {});
    // Hides the window and runs FormDestroy, which writes the settings file.
    ~MainWindow() override;

    // SheetFields over the controls.
    std::string Text(Field field) const override;
    void SetText(Field field, std::string_view text) override;
    bool Checked(Flag flag) const override;
    void SetChecked(Flag flag, bool checked) override;
    bool Edit1Enabled() const override;
    void SetEdit1Enabled(bool enabled) override;
    DecimalChoice RadioGroup1() const override;
    void SetRadioGroup1(DecimalChoice choice) override;
    std::string DecimalSign() const override { return decimalSign_; }
    void SetDecimalSign(std::string_view sign) override { decimalSign_ = std::string(sign); }
    std::string ImagePath() const override { return imagePath_; }
    PictureSize Picture() const override;

    // The one decoded picture all four views draw, and its decoding.
    PictureSession& Session() { return session_; }

    const CalibrationTemplate& MemoMAP() const { return memoMAP_; }
    CornerView* View(int corner) const { return views_.at(corner - 1); }
    QTimer& Timer1() { return timer1_; }

    // What Button7 ("Ustal MM1B") and Button9 ("info") show.
    void SetScaleWindow(std::function<void()> show) { showScaleWindow_ = std::move(show); }
    void SetAboutWindow(std::function<void()> show) { showAboutWindow_ = std::move(show); }

    // Replaces the picture dialog (for running without a screen): it is given how
    // the dialog would start and returns the confirmed file, or nothing for Cancel.
    // A confirmed file then goes through the same load as with the real dialog.
    using PictureDialogRunner = std::function<std::optional<QString>(const PictureDialogRequest&)>;
    void SetPictureDialogRunner(PictureDialogRunner runner) { dialogRunner_ = std::move(runner); }

    // Handlers. Each runs under the error handler; an error ends it where it is
    // raised and is shown, and nothing done before is undone.
    void FormCreate();
    void FormDestroy();
    void ImageMouseMove(int corner, Qt::KeyboardModifiers modifiers, int x, int y);
    void ImageMouseUp(int corner, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Timer1Timer();
    // The user confirmed `path` in the picture dialog, which is still open.
    void OpenPictureDialog1CanClose(const QString& path);

    // Opens `path` as if it had been confirmed in the picture dialog (a file
    // named on the command line or dropped on the window).
    void OpenPictureFile(const QString& path);
    // Opens the scans listed in `folder`'s review list one after another, each
    // with the batch's reason shown (ui/review_flow.h).
    void ReviewFolder(const QString& folder);
    ReviewFlow& Review() const { return *review_; }
    // Places the window on a screen whose free area is `available` (see
    // ui/screen_placement.h); when it does not fit there, the controls scroll
    // inside a window as large as that area.
    void FitOnScreen(const QRect& available) { fit_.FitOnScreen(available); }
    // The scroll area the controls lie in once FitOnScreen made them scroll.
    QScrollArea* Scroller() const { return fit_.Scroller(); }

    // Answers the question before a save replaces a .map that may hold another
    // sheet's calibration (see ui/replace_question.h); without one, a message box asks.
    void SetReplaceQuestion(ReplaceQuestion::Answer ask) { replaceQuestion_.SetAnswer(std::move(ask)); }

    // The magnifier of a corner view; Ctrl+L switches all four on and off.
    Magnifier* MagnifierOf(int corner) const { return magnifiers_.at(corner - 1); }
    void SetMagnifiersEnabled(bool enabled);

    // The right click's menu on the window's free area, and the series work
    // (the dialog's start and marks, the next scan without a .map).
    WindowMenu& ContextMenu() const { return *menu_; }
    SeriesWork& Series() const { return *series_; }

signals:
    // The user closed the window: the run is over.
    void Closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The widgets of the layout table, then the handlers and aids tied to them.
    void MakeControls();
    void MakeAids();
    void WireControls();
    template <typename T>
    T* Control(const char* name) const;

    // The bodies of the commands, raising instead of showing, so that the
    // save-and-next command ends at the first error of any of its parts.
    void RunPictureDialog();
    // False when the user chose to keep the .map already there.
    bool Save();
    void Step(StepDirection direction);
    void LoadSequence(const QString& path, std::string& deferredError);

    char decimalSeparator_;
    std::string settingsPath_;
    std::string templatePath_;
    std::string defaultSettingsPath_;
    WindowMenu* menu_ = nullptr;
    SeriesWork* series_ = nullptr;

    CalibrationTemplate memoMAP_;
    std::string decimalSign_ = ".";
    std::string imagePath_;
    PictureSession session_;
    int lastFilter_ = 0;

    std::array<QLineEdit*, kFieldCount> fieldEdits_{};
    std::array<QCheckBox*, kFlagCount> flagBoxes_{};
    std::array<CornerView*, 4> views_{};
    QGroupBox* groupBox2_ = nullptr;
    QGroupBox* radioGroup1_ = nullptr;
    QButtonGroup* radioItems_ = nullptr;
    QPushButton* button8_ = nullptr;
    QPushButton* button10_ = nullptr;
    QTimer timer1_;

    std::function<void()> showScaleWindow_;
    std::function<void()> showAboutWindow_;
    PictureDialogRunner dialogRunner_;

    WindowFit fit_{*this, [this] { SetMainTabOrder(*this); }};

    // Help in placing corners and in saving: the magnifiers, the detected
    // corners, the shape check of four fixed corners, the question before
    // replacing another sheet's .map, the confirmation of a save and the next
    // sheet's scan picked in the dialog.
    std::array<Magnifier*, 4> magnifiers_{};
    ProposalMarks* proposalMarks_ = nullptr;
    ShapeNotice* shapeNotice_ = nullptr;
    SavedNotice* savedNotice_ = nullptr;
    SheetDoneCheck* sheetDoneCheck_ = nullptr;
    ReplaceQuestion replaceQuestion_{this};
    bool seriesStep_ = false;  // in save-and-next, from the step on
    ReviewFlow* review_ = nullptr;

    // Ctrl+Enter: every corner not fixed yet is fixed at its proposal, then
    // save-and-next runs as for Enter once the sheet is done (ui/sheet_done_check.h).
    void AcceptProposalsAndGoOn();
};

}  // namespace siatkomir
