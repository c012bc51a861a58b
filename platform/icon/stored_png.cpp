#include "platform/icon/stored_png.h"

#include <cstdint>

#include <zlib.h>

namespace tobrel {

namespace {

void appendBigEndian(QByteArray& out, std::uint32_t value) {
    out.append(static_cast<char>(value >> 24));
    out.append(static_cast<char>(value >> 16));
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value));
}

// A chunk: length, type, data, CRC of type and data.
void appendChunk(QByteArray& out, const char (&type)[5], const QByteArray& data) {
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    out.append(data);
    // zlib's sums take words at a time: a byte-wise table loop was a tenth of the main thread's
    // time with a number changing every cycle (eleven pictures each).
    const auto* bytes = reinterpret_cast<const Bytef*>(out.constData() + typeAt);
    appendBigEndian(
        out, static_cast<std::uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), bytes,
                                                  static_cast<std::size_t>(4 + data.size()))));
}

}  // namespace

QByteArray storedPng(const QImage& image) {
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const int width = rgba.width();
    const int height = rgba.height();
    if (width <= 0 || height <= 0) {
        return {};
    }

    QByteArray header;
    appendBigEndian(header, static_cast<std::uint32_t>(width));
    appendBigEndian(header, static_cast<std::uint32_t>(height));
    header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, adaptive, no interlace

    // The scanlines, each after its filter byte (none), in a zlib stream of stored blocks.
    QByteArray raw;
    const qsizetype lineBytes = qsizetype{width} * 4;
    raw.reserve((lineBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        raw.append(reinterpret_cast<const char*>(rgba.constScanLine(y)), lineBytes);
    }
    QByteArray zlib("\x78\x01", 2);
    constexpr qsizetype maxBlock = 65535;
    for (qsizetype at = 0; at < raw.size() || at == 0; at += maxBlock) {
        const qsizetype length = std::min(maxBlock, raw.size() - at);
        const bool last = at + length >= raw.size();
        zlib.append(static_cast<char>(last ? 1 : 0));
        zlib.append(static_cast<char>(length & 0xFF));
        zlib.append(static_cast<char>(length >> 8));
        zlib.append(static_cast<char>(~length & 0xFF));
        zlib.append(static_cast<char>((~length >> 8) & 0xFF));
        zlib.append(raw.constData() + at, length);
        if (last) {
            break;
        }
    }
    appendBigEndian(zlib,
                    static_cast<std::uint32_t>(::adler32_z(
                        ::adler32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(raw.constData()),
                        static_cast<std::size_t>(raw.size()))));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    png.reserve(8 + 25 + zlib.size() + 12 + 12);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", zlib);
    appendChunk(png, "IEND", QByteArray());
    return png;
}

}  // namespace tobrel
