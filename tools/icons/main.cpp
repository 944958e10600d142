// Writes the program's icon as the files a desktop's icon theme holds:
//   tavrel-icons OUTDIR SIZE...  ->  OUTDIR/NxN/apps/tavrel.png for each size,
//                                    OUTDIR/scalable/apps/tavrel.svg
// The sizes come from the build, which lists them once.
// The build runs it, so that the installed icon is always the one the window shows.
#include "tavrelicon.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: tavrel-icons OUTDIR SIZE...\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1) {
            std::fprintf(stderr, "tavrel-icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(out).arg(size);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        PaintTavrelIcon(p, size);
        p.end();
        if (!QDir().mkpath(dir) || !image.save(dir + QStringLiteral("/tavrel.png"))) {
            std::fprintf(stderr, "tavrel-icons: cannot write %s/tavrel.png\n", qPrintable(dir));
            return 1;
        }
    }
    const QString dir = out + QStringLiteral("/scalable/apps");
    QFile svg(dir + QStringLiteral("/tavrel.svg"));
    if (!QDir().mkpath(dir) || !svg.open(QIODevice::WriteOnly) || svg.write(TavrelIconSvg()) < 0) {
        std::fprintf(stderr, "tavrel-icons: cannot write %s\n", qPrintable(svg.fileName()));
        return 1;
    }
    return 0;
}
