/*
 * Draws the program's icon and builds the information dialog around it. The constructor creates
 * the labels and the button once, and nests them in layouts that also fix the window's size.
 * ShowNonModal then shows that same dialog as often as it is asked, centring it only when it comes
 * up from hidden.
 */
#include "ui/about.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#ifndef SIATKOMIR_VERSION
#define SIATKOMIR_VERSION "unknown"
#endif

namespace siatkomir {

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(250, 246, 228));
    QPainter painter(&pixmap);
    painter.setPen(QPen(QColor(60, 110, 60), 1));
    // Grid lines fall at 4, 12, 20 and 28, so the outermost ones cross exactly where the red marks
    // go. A mark reaches 3 pixels each way, from 1 to 7 or from 25 to 31, and stays inside the 32
    // pixels.
    for (int i = 4; i < 32; i += 8) {
        painter.drawLine(i, 0, i, 31);
        painter.drawLine(0, i, 31, i);
    }
    // The four marked corners of a sheet.
    painter.setPen(QPen(QColor(190, 30, 30), 2));
    for (const QPoint corner : {QPoint(4, 4), QPoint(28, 4), QPoint(28, 28), QPoint(4, 28)}) {
        painter.drawLine(corner - QPoint(3, 0), corner + QPoint(3, 0));
        painter.drawLine(corner - QPoint(0, 3), corner + QPoint(0, 3));
    }
    // The painter object lives until the return, so painting is ended explicitly before the pixmap
    // is handed to the icon.
    painter.end();
    return QIcon(pixmap);
}

AboutBox::AboutBox(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("O programie"));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("ProgramIcon"));
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);

    auto* product = new QLabel(QStringLiteral("Nazwa produktu: Siatkomir"), this);
    product->setObjectName(QStringLiteral("ProductName"));
    // QStringLiteral needs a string literal, so a build that defines SIATKOMIR_VERSION must
    // include the quotes in its value.
    auto* version = new QLabel(QStringLiteral("Wersja: %1").arg(QStringLiteral(SIATKOMIR_VERSION)), this);
    version->setObjectName(QStringLiteral("Version"));
    auto* comments =
        new QLabel(QStringLiteral("Kalibracja zeskanowanych arkuszy map topograficznych dla OziExplorera."), this);
    comments->setObjectName(QStringLiteral("Comments"));
    auto* copyright = new QLabel(QStringLiteral("Prawa autorskie: autorzy Siatkomira"), this);
    copyright->setObjectName(QStringLiteral("Copyright"));

    auto* close = new QPushButton(QStringLiteral("Zamknij"), this);
    close->setObjectName(QStringLiteral("OKButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    for (QLabel* label : {product, version, comments, copyright})
        texts->addWidget(label);
    auto* panel = new QHBoxLayout;
    panel->addWidget(icon);
    panel->addSpacing(8);
    panel->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(panel);
    layout->addSpacing(12);
    layout->addLayout(buttons);
    // A fixed frame: the window is as large as its content and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // CustomizeWindowHint drops the default decorations, leaving just the ones listed: no minimize
    // or maximize button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
}

void AboutBox::ShowNonModal() {
    // A window already on screen stays where the user moved it. For a hidden one the size is
    // settled first, because the centring works from the frame's current geometry. Without a
    // primary screen the position is left alone.
    if (!isVisible()) {
        adjustSize();
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

}  // namespace siatkomir
