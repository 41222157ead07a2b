/*
 * Converts YUY2 to RGB32 in fixed point, eight pixels at a time where SSE2 is built in and by
 * pairs otherwise, and shows such pictures in a widget. ShowFrame converts into image_ under the
 * widget's lock and queues an update; the paint event takes the same lock and draws the image
 * scaled to the widget. VideoMixer's pushes go through the same conversion.
 */
#include "mediacore/videopreview.h"

#include <QPainter>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// BT.601 studio range to RGB.
QRgb Rgb(int y, int u, int v) {
  // The factors are scaled by 256, so adding 128 before the shift rounds to nearest. Luma 235 with
  // neutral chroma gives (298 * 219 + 128) >> 8 = 255, and luma 16 gives 0.
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  return qRgb(Clamp((c + 409 * e + 128) >> 8), Clamp((c - 100 * d - 208 * e + 128) >> 8),
              Clamp((c + 516 * d + 128) >> 8));
}

#if defined(__SSE2__)
// Eight pixels (16 bytes of YUY2) to eight RGB32 values by the same
// arithmetic as Rgb: each product pair is one 32-bit multiply-add, the
// packs clamp to 0..255 as Clamp does, so both give the same bytes.
inline void EightPixels(const uint8_t* in, QRgb* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bias = _mm_set1_epi32(0x00800010);  // 16 from Y, 128 from U and V.
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i halves[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(bytes, zero), bias),
                       _mm_sub_epi16(_mm_unpackhi_epi8(bytes, zero), bias)};
  // Each 32-bit constant holds two 16-bit factors, luma's in the low half and chroma's in the high
  // one, matching the (Y, V) and (Y, U) pairs below.
  const __m128i ryv = _mm_set1_epi32((409 << 16) | 298);
  const __m128i byu = _mm_set1_epi32((516 << 16) | 298);
  const __m128i gyu = _mm_set1_epi32((-100 * 65536) | 298);
  const __m128i gv = _mm_set1_epi32(-208 * 65536);
  const __m128i round = _mm_set1_epi32(128);
  __m128i r[2], g[2], b[2];
  for (int i = 0; i < 2; ++i) {
    // Y U Y V per pair: (Y, V) and (Y, U) for each pixel.
    const __m128i yv = _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves[i], _MM_SHUFFLE(3, 2, 3, 0)),
                                           _MM_SHUFFLE(3, 2, 3, 0));
    const __m128i yu = _mm_shufflehi_epi16(_mm_shufflelo_epi16(halves[i], _MM_SHUFFLE(1, 2, 1, 0)),
                                           _MM_SHUFFLE(1, 2, 1, 0));
    r[i] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yv, ryv), round), 8);
    b[i] = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yu, byu), round), 8);
    // Green depends on both U and V; gv has 0 for luma, so Y is counted once.
    g[i] = _mm_srai_epi32(
        _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(yu, gyu), _mm_madd_epi16(yv, gv)), round), 8);
  }
  const __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), zero);
  const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g[0], g[1]), zero);
  const __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), zero);
  // Interleaved as B, G, R, 0xFF, the byte order of an opaque QRgb in little-endian memory.
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(bg, ra));
}
#endif

}  // namespace

void Yuy2ToRgb32(const uint8_t* yuy2, int width, int height, QImage* out) {
  if (out->width() != width || out->height() != height || out->format() != QImage::Format_RGB32) {
    *out = QImage(width, height, QImage::Format_RGB32);
  }
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = yuy2 + static_cast<size_t>(y) * width * 2;
    QRgb* row = reinterpret_cast<QRgb*>(out->scanLine(y));
    int x = 0;
#if defined(__SSE2__)
    // A width of 322 takes 40 blocks here and leaves one pair to the loop below, which handles two
    // pixels at a time and so needs an even width.
    for (; x + 8 <= width; x += 8, in += 16) EightPixels(in, row + x);
#endif
    for (; x + 1 < width; x += 2, in += 4) {
      row[x] = Rgb(in[0], in[1], in[3]);
      row[x + 1] = Rgb(in[2], in[1], in[3]);
    }
  }
}

VideoPreviewWidget::VideoPreviewWidget(QWidget* parent)
    : QWidget(parent), image_(kOutputWidth, kOutputHeight, QImage::Format_RGB32) {
  image_.fill(Qt::black);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

VideoPreviewWidget::~VideoPreviewWidget() {
  if (detach_) detach_();
}

void VideoPreviewWidget::ShowFrame(const uint8_t* yuy2) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    Yuy2ToRgb32(yuy2, kOutputWidth, kOutputHeight, &image_);
    ++shown_;
  }
  // update() belongs to the UI thread and frames arrive on another, so the call is queued.
  QMetaObject::invokeMethod(this, [this] { update(); }, Qt::QueuedConnection);
}

int VideoPreviewWidget::frames_shown() const {
  std::lock_guard<std::mutex> lock(lock_);
  return shown_;
}

QImage VideoPreviewWidget::CurrentImage() const {
  std::lock_guard<std::mutex> lock(lock_);
  return image_.copy();
}

void VideoPreviewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Held while drawing, because ShowFrame writes into this same image rather than swapping in a
  // new one.
  std::lock_guard<std::mutex> lock(lock_);
  painter.drawImage(rect(), image_);
}
