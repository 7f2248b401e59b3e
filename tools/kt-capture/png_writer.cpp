#include "png_writer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "temporary_file.h"

namespace ktcap {

namespace {

mode_t gFileMode = 0644;

// libpng reports errors through this function and then unwinds to the
// setjmp in encode(); the message is kept for the caller.
struct PngError {
  char message[256];
};

void onPngError(png_structp png, png_const_charp message) {
  PngError* error = static_cast<PngError*>(png_get_error_ptr(png));
  std::snprintf(error->message, sizeof error->message, "%s", message);
  png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Only trivially destructible locals live here: libpng leaves through
// longjmp on error.
bool encode(std::FILE* file, const unsigned char* pixels, int width, int height, int xDpi, int yDpi,
            PngError* error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, onPngError, onPngWarning);
  if (png == nullptr) {
    std::snprintf(error->message, sizeof error->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(error->message, sizeof error->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (xDpi > 0 && yDpi > 0) {
    png_set_pHYs(png, info, static_cast<png_uint_32>(pixelsPerMetre(xDpi)),
                 static_cast<png_uint_32>(pixelsPerMetre(yDpi)), PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string fileOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string systemError(const std::string& what, int code) {
  return what + ": " + std::strerror(code);
}

}  // namespace

unsigned long pixelsPerMetre(int dpi) {
  return static_cast<unsigned long>(std::lround(dpi / 0.0254));
}

void captureFileModeFromUmask() {
  const mode_t mask = umask(022);
  umask(mask);
  gFileMode = 0666 & ~mask;
}

std::string writeGrayPngAtomically(const std::string& path, const GrayImage& image, int xDpi,
                                   int yDpi) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() !=
          static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height)) {
    return "bad image size";
  }
  const std::string folder = folderOf(path);
  // A dot file, so that a listing of the captures never shows it.
  std::string temp = folder + "/." + fileOf(path) + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = createTemporaryFile(&name);
  if (fd < 0) return systemError("cannot create a file in '" + folder + "'", errno);
  temp.assign(name.data());

  std::string failure;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    failure = systemError("cannot write '" + temp + "'", errno);
    close(fd);
  } else {
    PngError error{};
    if (!encode(file, image.pixels.data(), image.width, image.height, xDpi, yDpi, &error)) {
      failure = "cannot encode '" + path + "': " + error.message;
    } else if (std::fflush(file) != 0 || fchmod(fd, gFileMode) != 0 || fsync(fd) != 0) {
      failure = systemError("cannot write '" + temp + "'", errno);
    }
    if (std::fclose(file) != 0 && failure.empty()) {
      failure = systemError("cannot write '" + temp + "'", errno);
    }
  }
  if (failure.empty() && std::rename(temp.c_str(), path.c_str()) != 0) {
    failure = systemError("cannot rename '" + temp + "' to '" + path + "'", errno);
  }
  if (!failure.empty()) unlink(temp.c_str());
  forgetTemporaryFile();
  if (!failure.empty()) return failure;
  // Makes the rename itself durable.
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return std::string();
}

}  // namespace ktcap
