// The main window without a screen, as the window's tests set it up: what it
// shows caught in lists (errors, plain messages), the picture dialog answered
// from a queue, the current folder put back afterwards, and BMP pictures whose
// every pixel tells where it is.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QTest>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "ui/error_handler.h"
#include "ui/main_window.h"

namespace siatkomir::testing {

// A picture whose every pixel tells where it is, so a view's content can be
// checked against the scroll position.
inline QImage CoordinatePicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) << 4) | (y >> 8));
    }
    return image;
}

inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// A template a save can use: 56 numbered lines, "line 0" to "line 55".
inline void WriteNumberedTemplate(const std::filesystem::path& path) {
    std::string text;
    for (int line = 0; line < 56; ++line)
        text += "line " + std::to_string(line) + "\r\n";
    std::ofstream(path, std::ios::binary) << text;
}

class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previousDir_ = QDir::currentPath();
        SetErrorSink([this](const std::string& text) { errors.push_back(text); });
        SetPlainMessageSink([this](const std::string& text) { notices.push_back(text); });
    }

    void TearDown() override {
        window.reset();
        SetErrorSink({});
        SetPlainMessageSink({});
        QDir::setCurrent(previousDir_);
    }

    // The window on screen, with the picture dialog answered from `answers`.
    // The start-up tick has no visible effect; stopped, every tick in a test
    // is one the test caused. What start-up showed is forgotten.
    MainWindow& OpenWindow(const std::string& settingsPath, const std::string& templatePath) {
        window = std::make_unique<MainWindow>('.', settingsPath, templatePath);
        window->SetPictureDialogRunner([this](const PictureDialogRequest& request) {
            requests.push_back(request);
            std::optional<QString> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->Timer1().stop();
        errors.clear();
        return *window;
    }

    // A coordinate picture saved as a BMP under `dir`.
    QString SavePicture(const std::string& name, int width = 320, int height = 200) {
        const QString path = Q(dir / name);
        std::filesystem::create_directories(std::filesystem::path(path.toStdString()).parent_path());
        EXPECT_TRUE(CoordinatePicture(width, height).save(path, "BMP"));
        return path;
    }

    template <typename T>
    T* Child(const char* name) const {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }

    // Window coordinates of picture pixel (x, y) of a view.
    QPoint At(int corner, int x, int y) const {
        return window->View(corner)->Picture()->mapTo(window.get(), QPoint(x, y));
    }

    TempDir dir;
    std::unique_ptr<MainWindow> window;
    std::vector<std::string> errors;
    std::vector<std::string> notices;
    std::deque<std::optional<QString>> answers;
    std::vector<PictureDialogRequest> requests;

private:
    QString previousDir_;
};

}  // namespace siatkomir::testing
