// Draws the project's artwork: resources/logo.png (205 x 58, straight alpha) and
// resources/icon.png (the mark alone). Usage: make_logo [output folder, default "resources"].
// make_logo --icons FOLDER SIZE... draws the mark alone at each size, as FOLDER/vistrel-SIZE.png,
// for the desktop's icon theme (the build does this; nothing large is kept in the sources).

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace vistrel {}
using namespace vistrel;

namespace {

// The mark: a rounded blue square holding a 2 x 2 grid of tiles, one of them struck out in red,
// which is what the program is for. Drawn into the square (x, y, size, size).
void drawMark(QPainter& painter, qreal x, qreal y, qreal size) {
    const qreal radius = size * 0.2;
    QLinearGradient face(x, y, x, y + size);
    face.setColorAt(0.0, QColor(72, 132, 204));
    face.setColorAt(1.0, QColor(36, 88, 160));
    QPainterPath square;
    square.addRoundedRect(QRectF(x, y, size, size), radius, radius);
    painter.fillPath(square, face);

    const qreal margin = size * 0.16;
    const qreal gap = size * 0.08;
    const qreal tile = (size - 2 * margin - gap) / 2;
    const qreal tileRadius = size * 0.04;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column) {
            const QRectF rect(x + margin + column * (tile + gap), y + margin + row * (tile + gap),
                              tile, tile);
            const bool struck = row == 1 && column == 1;
            QPainterPath path;
            path.addRoundedRect(rect, tileRadius, tileRadius);
            painter.fillPath(path, struck ? QColor(214, 64, 52) : QColor(240, 244, 250));
            if (struck) {
                const qreal inset = tile * 0.27;
                QPen pen(Qt::white, tile * 0.16, Qt::SolidLine, Qt::RoundCap);
                painter.setPen(pen);
                painter.drawLine(rect.topLeft() + QPointF(inset, inset),
                                 rect.bottomRight() - QPointF(inset, inset));
                painter.drawLine(rect.topRight() + QPointF(-inset, inset),
                                 rect.bottomLeft() + QPointF(inset, -inset));
                painter.setPen(Qt::NoPen);
            }
        }
    }
}

QImage makeLogo() {
    // Premultiplied while drawing; stored with straight alpha as the program expects.
    QImage image(205, 58, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    drawMark(painter, 4, 5, 48);

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(31);
    font.setBold(true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    painter.setFont(font);
    painter.setPen(QColor(48, 52, 60));
    painter.drawText(QRectF(60, 0, 145, 58), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Vistrel"));
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

QImage makeIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    drawMark(painter, size * 0.03, size * 0.03, size * 0.94);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--icons") {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        for (int i = 3; i < argc; ++i) {
            bool ok = false;
            const int size = QByteArray(argv[i]).toInt(&ok);
            const QString path = folder + QStringLiteral("/vistrel-%1.png").arg(size);
            if (!ok || size < 8 || size > 1024 || !makeIcon(size).save(path, "PNG")) {
                std::fprintf(stderr, "make_logo: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
        return 0;
    }
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources");
    const QString logoPath = folder + QStringLiteral("/logo.png");
    const QString iconPath = folder + QStringLiteral("/icon.png");
    if (!makeLogo().save(logoPath, "PNG") || !makeIcon(128).save(iconPath, "PNG")) {
        std::fprintf(stderr, "make_logo: cannot write into %s\n", qPrintable(folder));
        return 1;
    }
    std::printf("wrote %s and %s\n", qPrintable(logoPath), qPrintable(iconPath));
    return 0;
}
