// F_metry, the scale measurement window: the current sheet image at 1:1, a start
// and an end point marked through the right-button menu, a known distance, and
// the metres per pixel that "OK" hands to the main window's Edit_MM1B.
//
// The window is created hidden and lives for the whole run; its measurement
// state is never reset by hiding and showing it.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/corner.h"

class QAction;
class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;

namespace siatkomir {

class MetryPicture;

class MetryWindow : public QWidget {
    Q_OBJECT

public:
    // imagePath: the main window's image path, read each time the window is shown.
    // setEditMM1B: receives the result text on "OK".
    MetryWindow(std::function<std::string()> imagePath, std::function<void(const std::string&)> setEditMM1B,
                char decimalSeparator, QWidget* parent = nullptr);
    ~MetryWindow() override;

    // Lets the window reuse a picture the main window has already decoded. The
    // callback returns the picture for `path`, or nothing when it holds none for
    // that file. It should also return nothing for a picture whose decoding left
    // an error to report on drawing, so that this window reports it for its own
    // view. The file must still be readable for the shared picture to be used,
    // so an image moved away since is reported as the loader reports it.
    void SetSharedPicture(std::function<std::optional<QImage>(const std::string& path)> shared);

    // Handlers. Each raises AppError on failure; the wiring to the controls runs
    // them under the application's error handler.
    void FormShow();
    void Image1MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
    void Punktpocztkowy1Click();
    void PunktKocowy1Click();
    void RadioGroup1Click();
    void Button1Click();

    PixelPos LastClick() const { return lastClick_; }
    PixelPos StartPoint() const { return startPoint_; }
    PixelPos EndPoint() const { return endPoint_; }
    std::int32_t DistanceMetres() const { return distanceMetres_; }
    // The picture Image1 shows; null until one has been loaded.
    const QImage& Picture() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildControls();
    void SetTabOrder();
    void FitOuterSize();

    std::function<std::string()> imagePath_;
    std::function<void(const std::string&)> setEditMM1B_;
    std::function<std::optional<QImage>(const std::string&)> sharedPicture_;
    char decimalSeparator_;

    PixelPos lastClick_;
    PixelPos startPoint_;
    PixelPos endPoint_;
    std::int32_t distanceMetres_ = 4000;

    bool outerSizeFitted_ = false;

    QScrollArea* scrollBox1_ = nullptr;
    MetryPicture* image1_ = nullptr;
    QGroupBox* radioGroup1_ = nullptr;
    QButtonGroup* radioItems_ = nullptr;
    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    QLineEdit* edit3_ = nullptr;
    QPushButton* button1_ = nullptr;
    QMenu* popupMenu1_ = nullptr;
    QAction* punktpocztkowy1_ = nullptr;
    QAction* punktKocowy1_ = nullptr;
};

}  // namespace siatkomir
