// Pixel-level drawing straight into a premultiplied ARGB image: figures stamped at many points
// and thin anti-aliased polylines, the dense parts of a curve that a painter draws slowly.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstddef>
#include <vector>

namespace qz::raster {

// A small figure rendered once: its visible pixels, premultiplied, relative to its top left.
struct Sprite {
  struct Pixel {
    int dx, dy;
    QRgb c;
  };
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
  bool opaque = false;  // every visible pixel fully covered
};

// The visible pixels of image (premultiplied ARGB).
Sprite MakeSprite(const QImage &image);

// Draws the sprite with its top left at each origin (device pixels), only within allowed,
// which must lie inside image, as drawing the copies one after the other would (a copy at the
// same origin as the one before it is drawn once).
void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins);

// The instruction sets the stamping of partly transparent sprites can use; all draw the same
// pixels. kBest is the widest this processor runs; one it does not run gives way to the next
// narrower (AVX2 to SSE2 to plain code).
enum class Simd { kBest, kScalar, kSse2, kAvx2 };
bool Runs(Simd simd);  // whether this processor runs it
// StampSprite with the instruction set chosen (for comparing them).
void StampSprite(QImage *image, const QRect &allowed, const Sprite &sprite,
                 const std::vector<QPoint> &origins, Simd simd);

// A one-pixel anti-aliased polyline in an opaque colour through the centres of the pixels pts
// (device pixels), each pixel column or row of a step covered once; a step leaves out its last
// pixel, which the next step draws, and the polyline's very last pixel is drawn. Only pixels
// within allowed (inside image) change.
void ThinPolylineAa(QImage *image, const QRect &allowed, const QPoint *pts, size_t n, QRgb colour);

}  // namespace qz::raster
