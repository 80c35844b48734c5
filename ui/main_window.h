// Form1, the main window: the four corner views, the coordinate and size fields,
// the command buttons and the settings panel. It is the SheetFields every
// operation reads and writes, and it runs every handler under the application's
// error handler. The controls come from the table in ui/layout.h.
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
#include "mapfile/existing.h"
#include "mapfile/save_plan.h"
#include "settings/settings.h"
#include "sheets/step.h"
#include "ui/corner_view.h"
#include "ui/picture_dialog.h"
#include "ui/picture_session.h"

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

class MainWindow : public QWidget, public SheetFields {
    Q_OBJECT
public:
    // decimalSeparator: the user's regional one, read once at start-up.
    // Building the window runs FormCreate: the settings file at settingsPath and
    // the template at templatePath (relative to the current directory);
    // defaultSettingsPath, when given, stands in for a settings file that does
    // not exist yet (the installed defaults).
    MainWindow(char decimalSeparator, std::string settingsPath,
               std::string templatePath = kTemplateFileName, QWidget* parent = nullptr,
               std::string defaultSettingsPath = {});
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
    void FitOnScreen(const QRect& available);
    // The scroll area the controls lie in once FitOnScreen made them scroll.
    QScrollArea* Scroller() const { return scroller_; }

    // Asked before a save replaces a .map that may hold another sheet's
    // calibration (see mapfile/existing.h): true replaces it, false keeps it and
    // nothing is written. Without one, a message box asks.
    using ReplaceQuestion = std::function<bool(const QString& calibrationFile, ExistingCalibration existing)>;
    void SetReplaceQuestion(ReplaceQuestion ask) { replaceQuestion_ = std::move(ask); }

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
    void BuildControls();
    void SetTabOrder();
    void FitOuterSize();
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
    QSize frameExtra_{-1, -1};

    std::function<void()> showScaleWindow_;
    std::function<void()> showAboutWindow_;
    PictureDialogRunner dialogRunner_;

    // Set once the controls scroll inside a window smaller than the layout.
    void ScrollControls();
    void FitScrolledClient(const QSize& client);
    QScrollArea* scroller_ = nullptr;
    QWidget* scrolledContent_ = nullptr;
    QSize scrolledOuter_;

    // Help in placing corners and in saving: the magnifiers, the shape check of
    // four fixed corners, the question before replacing another sheet's .map,
    // the confirmation of a save and the next sheet's scan picked in the dialog.
    void BuildAids();
    void UpdateShapeCheck();
    bool MayReplaceCalibration(const SavePlan& plan);
    bool AskReplace(const QString& calibrationFile, ExistingCalibration existing);
    void ShowSaved(const std::string& calibrationFile);
    std::array<Magnifier*, 4> magnifiers_{};
    std::array<QWidget*, 4> shapeMarks_{};
    QLabel* shapeNotice_ = nullptr;
    QLabel* savedNotice_ = nullptr;
    QTimer savedTimer_;
    int saves_ = 0;
    ReplaceQuestion replaceQuestion_;
    bool seriesStep_ = false;  // in save-and-next, from the step on
    ReviewFlow* review_ = nullptr;

    // The detected frame corners. Ctrl+Enter: every corner not fixed yet is
    // fixed at its proposal, then save-and-next runs as for Enter.
    void AcceptProposalsAndGoOn();
    // Shift+click: the frame corner the detector finds near (x, y), or (x, y)
    // itself when it finds none there or the rows around it are not decoded yet.
    QPoint FrameCornerNear(int x, int y) const;
    // The marks in a view (1..4) after its proposal or its fixed corner changed.
    void ShowProposal(int corner);
    void ShowFixedCorner(int corner);
    void ConnectCornerMarks();
};

}  // namespace siatkomir
