// j2k_codec.cpp - JPEG 2000 through OpenJPEG (see j2k_codec.h). OpenJPEG
// reads and writes through a stream of callbacks; here the stream is a
// vector being filled, or a span being read.
#include "common/records/j2k_codec.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace ktrec {

namespace {

// OpenJPEG's messages, kept for the one line of a failure.
void keepMessage(const char* message, void* client) {
  auto* text = static_cast<std::string*>(client);
  if (text->empty() && message != nullptr) {
    *text = message;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  }
}
void dropMessage(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
using Codec = std::unique_ptr<opj_codec_t, CodecDeleter>;
using Stream = std::unique_ptr<opj_stream_t, StreamDeleter>;
using Image = std::unique_ptr<opj_image_t, ImageDeleter>;

// The output: a vector and a position in it (OpenJPEG seeks back to fill in
// box lengths).
struct Sink {
  std::vector<unsigned char>* bytes;
  std::size_t position = 0;
};

OPJ_SIZE_T sinkWrite(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t end = sink->position + size;
  if (end > sink->bytes->size()) sink->bytes->resize(end);
  std::memcpy(sink->bytes->data() + sink->position, buffer, size);
  sink->position = end;
  return size;
}
OPJ_OFF_T sinkSkip(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (offset < 0 && static_cast<std::size_t>(-offset) > sink->position) return -1;
  sink->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(sink->position) + offset);
  if (sink->position > sink->bytes->size()) sink->bytes->resize(sink->position);
  return offset;
}
OPJ_BOOL sinkSeek(OPJ_OFF_T offset, void* user) {
  auto* sink = static_cast<Sink*>(user);
  if (offset < 0) return OPJ_FALSE;
  sink->position = static_cast<std::size_t>(offset);
  if (sink->position > sink->bytes->size()) sink->bytes->resize(sink->position);
  return OPJ_TRUE;
}

struct Source {
  const unsigned char* data;
  std::size_t size;
  std::size_t position = 0;
};

OPJ_SIZE_T sourceRead(void* buffer, OPJ_SIZE_T size, void* user) {
  auto* source = static_cast<Source*>(user);
  if (source->position >= source->size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t n = std::min<std::size_t>(size, source->size - source->position);
  std::memcpy(buffer, source->data + source->position, n);
  source->position += n;
  return n;
}
OPJ_OFF_T sourceSkip(OPJ_OFF_T offset, void* user) {
  auto* source = static_cast<Source*>(user);
  if (offset < 0) {
    if (static_cast<std::size_t>(-offset) > source->position) return -1;
  } else if (static_cast<std::uint64_t>(offset) > source->size - source->position) {
    offset = static_cast<OPJ_OFF_T>(source->size - source->position);
  }
  source->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(source->position) + offset);
  return offset;
}
OPJ_BOOL sourceSeek(OPJ_OFF_T offset, void* user) {
  auto* source = static_cast<Source*>(user);
  if (offset < 0 || static_cast<std::uint64_t>(offset) > source->size) return OPJ_FALSE;
  source->position = static_cast<std::size_t>(offset);
  return OPJ_TRUE;
}

ktcap::Status failure(const char* what, const std::string& why) {
  std::string line = std::string("JPEG 2000: ") + what;
  if (!why.empty()) line += ": " + why;
  return ktcap::Status::error(line);
}

}  // namespace

bool j2kAvailable() { return true; }

ktcap::Status encodeJ2k(const ktimg::GrayImage& image, const J2kSettings& settings,
                        std::vector<unsigned char>* out) {
  if (!image.wellFormed()) return failure("cannot encode", "the image is empty or malformed");
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  parameters.cp_disto_alloc = 1;
  parameters.tcp_rates[0] = settings.lossless ? 0.0f : static_cast<float>(settings.ratio);
  parameters.irreversible = settings.lossless ? 0 : 1;
  // A small image cannot take as many levels as a large one.
  int levels = std::max(1, settings.resolutions);
  while (levels > 1 && ((image.width >> (levels - 1)) < 1 || (image.height >> (levels - 1)) < 1)) {
    --levels;
  }
  parameters.numresolution = levels;

  opj_image_cmptparm_t component;
  std::memset(&component, 0, sizeof component);
  component.dx = 1;
  component.dy = 1;
  component.w = static_cast<OPJ_UINT32>(image.width);
  component.h = static_cast<OPJ_UINT32>(image.height);
  component.prec = 8;
  component.sgnd = 0;
  Image picture(opj_image_create(1, &component, OPJ_CLRSPC_GRAY));
  if (!picture) return failure("cannot encode", "out of memory");
  picture->x0 = 0;
  picture->y0 = 0;
  picture->x1 = static_cast<OPJ_UINT32>(image.width);
  picture->y1 = static_cast<OPJ_UINT32>(image.height);
  OPJ_INT32* samples = picture->comps[0].data;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) samples[i] = image.pixels[i];

  Codec codec(opj_create_compress(OPJ_CODEC_JP2));
  if (!codec) return failure("cannot encode", "no encoder");
  std::string why;
  opj_set_error_handler(codec.get(), keepMessage, &why);
  opj_set_warning_handler(codec.get(), dropMessage, nullptr);
  opj_set_info_handler(codec.get(), dropMessage, nullptr);
  if (!opj_setup_encoder(codec.get(), &parameters, picture.get())) {
    return failure("cannot set up the encoder", why);
  }
  opj_codec_set_threads(codec.get(), std::max(0, settings.threads));

  out->clear();
  out->reserve(image.pixels.size() / (settings.lossless ? 2 : 8) + 1024);
  Sink sink{out};
  Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE));
  if (!stream) return failure("cannot encode", "out of memory");
  opj_stream_set_write_function(stream.get(), sinkWrite);
  opj_stream_set_skip_function(stream.get(), sinkSkip);
  opj_stream_set_seek_function(stream.get(), sinkSeek);
  opj_stream_set_user_data(stream.get(), &sink, nullptr);
  if (!opj_start_compress(codec.get(), picture.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
    out->clear();
    return failure("cannot encode", why);
  }
  // The stream holds the last bytes until it is destroyed; *out is then as
  // long as the furthest byte written.
  stream.reset();
  return ktcap::Status::success();
}

ktcap::Status decodeJ2k(const unsigned char* data, std::size_t size, int maxSide,
                        ktimg::GrayImage* out, long long maxPixels, int* headerWidth,
                        int* headerHeight) {
  static const unsigned char kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                                0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
  static const unsigned char kCodestreamStart[] = {0xFF, 0x4F, 0xFF, 0x51};
  OPJ_CODEC_FORMAT format;
  if (size >= sizeof kJp2Signature && std::memcmp(data, kJp2Signature, sizeof kJp2Signature) == 0) {
    format = OPJ_CODEC_JP2;
  } else if (size >= sizeof kCodestreamStart &&
             std::memcmp(data, kCodestreamStart, sizeof kCodestreamStart) == 0) {
    format = OPJ_CODEC_J2K;
  } else {
    return failure("not JPEG 2000", "neither a JP2 signature nor a codestream's SOC and SIZ");
  }
  Codec codec(opj_create_decompress(format));
  if (!codec) return failure("cannot decode", "no decoder");
  std::string why;
  opj_set_error_handler(codec.get(), keepMessage, &why);
  opj_set_warning_handler(codec.get(), dropMessage, nullptr);
  opj_set_info_handler(codec.get(), dropMessage, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) return failure("cannot decode", why);
  opj_codec_set_threads(codec.get(), 0);  // this thread only, whatever OPJ_NUM_THREADS says

  Source source{data, size};
  Stream stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
  if (!stream) return failure("cannot decode", "out of memory");
  opj_stream_set_read_function(stream.get(), sourceRead);
  opj_stream_set_skip_function(stream.get(), sourceSkip);
  opj_stream_set_seek_function(stream.get(), sourceSeek);
  opj_stream_set_user_data(stream.get(), &source, nullptr);
  opj_stream_set_user_data_length(stream.get(), size);

  opj_image_t* header = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &header)) {
    return failure("cannot read the header", why);
  }
  Image picture(header);
  const long long width = static_cast<long long>(picture->x1) - picture->x0;
  const long long height = static_cast<long long>(picture->y1) - picture->y0;
  if (headerWidth != nullptr) *headerWidth = static_cast<int>(width);
  if (headerHeight != nullptr) *headerHeight = static_cast<int>(height);
  if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) {
    return failure("refused", "its size " + std::to_string(width) + "x" + std::to_string(height) +
                                  " is empty or over " + std::to_string(maxSide) + " a side");
  }
  if (maxPixels > 0 && width * height > maxPixels) {
    return failure("refused", "its size " + std::to_string(width) + "x" + std::to_string(height) +
                                  " is over " + std::to_string(maxPixels) + " pixels");
  }
  if (picture->numcomps != 1) {
    return failure("refused", std::to_string(picture->numcomps) + " components, not one gray one");
  }
  if (!opj_decode(codec.get(), stream.get(), picture.get()) ||
      !opj_end_decompress(codec.get(), stream.get())) {
    return failure("cannot decode", why.empty() ? "the codestream is damaged" : why);
  }
  const opj_image_comp_t& c = picture->comps[0];
  if (c.data == nullptr || c.dx != 1 || c.dy != 1 || c.w != static_cast<OPJ_UINT32>(width) ||
      c.h != static_cast<OPJ_UINT32>(height) || c.prec < 1 || c.prec > 16) {
    return failure("refused", "a subsampled or unusual component");
  }
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  out->pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const int shift = c.prec > 8 ? static_cast<int>(c.prec) - 8 : 0;
  const int offset = c.sgnd ? 1 << (c.prec - 1) : 0;
  const int top = (1 << std::min<int>(static_cast<int>(c.prec), 8)) - 1;
  for (std::size_t i = 0; i < out->pixels.size(); ++i) {
    const int v = ((c.data[i] + offset) >> shift);
    out->pixels[i] = static_cast<unsigned char>(std::clamp(v, 0, top));
  }
  return ktcap::Status::success();
}

}  // namespace ktrec
