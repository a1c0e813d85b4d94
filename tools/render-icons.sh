#!/usr/bin/env bash
# Redraws the window's PNG icons (app/icons/<size>/fenwyrd.png) from app/fenwyrd.svg with Qt's own
# SVG renderer, and the Windows icon app/fenwyrd.ico from them. They are kept in the repository, so
# building needs no SVG renderer; run this after changing the SVG.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/install-packages.sh" g++ pkg-config qt6-base-dev libqt6svg6 imagemagick
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/render.cpp" <<'CPP'
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
// render SVG SIZE PNG: the SVG drawn at SIZE x SIZE pixels.
int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc != 4) return 2;
  const int size = QString::fromLocal8Bit(argv[2]).toInt();
  QImageReader reader(QString::fromLocal8Bit(argv[1]), "svg");
  reader.setScaledSize(QSize(size, size));
  const QImage image = reader.read();
  if (image.isNull()) {
    std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
    return 1;
  }
  return image.convertToFormat(QImage::Format_ARGB32).save(QString::fromLocal8Bit(argv[3]), "png") ? 0 : 1;
}
CPP
# shellcheck disable=SC2046 # pkg-config's flags are several words
g++ -std=c++17 -fPIC "$work/render.cpp" -o "$work/render" $(pkg-config --cflags --libs Qt6Gui)
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "$top/app/icons/$size"
  QT_QPA_PLATFORM=offscreen "$work/render" "$top/app/fenwyrd.svg" "$size" "$top/app/icons/$size/fenwyrd.png"
done
# Every size but 22, which Windows does not ask for; ImageMagick keeps the 256 one as PNG.
convert "$top"/app/icons/{16,24,32,48,64,128,256}/fenwyrd.png "$top/app/fenwyrd.ico"
