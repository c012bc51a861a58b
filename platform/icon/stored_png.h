#pragma once

#include <QByteArray>
#include <QImage>

namespace tobrel {

// `image` as a PNG file of 8-bit RGBA, not compressed: the pictures are a few KB at most, and
// for each of them the set-up of a compressor (zlib clears some 200 KB of state) cost more than
// the bytes, on every new number. Every PNG reader takes it (a zlib stream of stored blocks).
QByteArray storedPng(const QImage& image);

}  // namespace tobrel
