// image_tap.h - a look at every image on its capture thread, for a feature
// beside the capture loop (the live view).
#ifndef KT_TOOLS_IMAGE_TAP_H
#define KT_TOOLS_IMAGE_TAP_H

namespace ktcap {

// Sees every image on its capture thread, before the queue decides whether
// to keep it (so also those past the count). Must not block, must not throw.
class ImageTap {
 public:
  virtual ~ImageTap() = default;
  virtual void onImage(const char* sensorId, int width, int height, const unsigned char* pixels,
                       int xDpi, int yDpi) = 0;
};

}  // namespace ktcap

#endif  // KT_TOOLS_IMAGE_TAP_H
