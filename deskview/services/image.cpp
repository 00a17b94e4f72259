// The image service: pictures a page holds by resource id in its web view's table.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "deskview/runtime.hpp"
#include "services.hpp"

namespace deskview::detail::services {

namespace {

// Picks the decoder from the leading bytes alone, so a file's extension plays no part. Each size
// test comes before the bytes are indexed, so an empty or two-byte input falls through to null. A
// match does not prove that the rest can be decoded; the loader finds that out.
const char* loader_for(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  if (b.size() >= sizeof png && std::memcmp(b.data(), png, sizeof png) == 0) return "png";
  if (b.size() >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return "jpeg";
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return "ico";
  return nullptr;
}

// Frees the error after copying its message, so the caller must not use the pointer afterwards. A
// null error, or one without a message, gives the fallback.
std::string take_error(GError* err, const char* fallback) {
  std::string text = err && err->message ? err->message : fallback;
  if (err) g_error_free(err);
  return text;
}

// Starts at 0x0, which does not count as too large, so input that fails before its size is known
// gets the ordinary decode error instead of the size error.
struct Declared {
  int width = 0, height = 0;
  // Two sides that each pass can still make too many pixels, so the product is tested as well, in
  // 64 bits so that it does not wrap as an int would.
  bool too_large() const {
    return width > int(kMaxImageSide) || height > int(kMaxImageSide) ||
           std::uint64_t(width) * std::uint64_t(height) > kMaxImagePixels;
  }
};
// Told the size from the header, before any pixel is allocated: a size of zero makes the
// decoders give up at once instead of allocating what the header declares.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* d = static_cast<Declared*>(data);
  *d = {width, height};
  // The declared size stays in Declared, which is how decode_image later knows why decoding
  // stopped and can name the size in its answer.
  if (d->too_large()) gdk_pixbuf_loader_set_size(loader, 0, 0);
}

}  // namespace

std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  const char* type = loader_for(bytes);
  if (!type) return std::unexpected("failed to decode image: not a PNG, JPEG or ICO image");
  GError* err = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &err);
  if (!loader) return std::unexpected("failed to decode image: " + take_error(err, "no decoder"));
  // A few bytes can declare an image of gigabytes.
  Declared declared;
  // Connected before the write because the signal is sent from inside it. The handler writes to
  // the local `declared`, so every return below releases the loader first.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &declared);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &err);
  // Looked at before `ok` and `err`, so an oversized image is reported by its dimensions and not
  // by whatever message the zero size led to.
  if (declared.too_large()) {
    if (err) g_error_free(err);
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return std::unexpected("failed to decode image: " + std::to_string(declared.width) + "x" +
                           std::to_string(declared.height) + " is larger than images may be");
  }
  // Close even after a failed write, so the loader is never left open.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  // After a failed write `err` is already set, and GLib does not allow one error to be set over
  // another; the close above then gets null and the first message survives. The pixbuf belongs to
  // the loader and is used only while the loader is held.
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pb) {
    g_object_unref(loader);
    return std::unexpected("failed to decode image: " + take_error(err, "incomplete image data"));
  }
  if (err) g_error_free(err);
  RgbaImage img;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  // The copy below reads one byte a sample and three or four samples a pixel; with another layout
  // it would take the wrong bytes.
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4) || w <= 0 || h <= 0) {
    g_object_unref(loader);
    return std::unexpected("failed to decode image: unsupported pixel format");
  }
  img.width = static_cast<std::uint32_t>(w);
  img.height = static_cast<std::uint32_t>(h);
  // The result is tightly packed, w * 4 bytes a row: a 100x50 image takes 20000 bytes. The sides
  // are widened before they are multiplied.
  img.rgba.resize(std::size_t(w) * std::size_t(h) * 4);
  const guint8* src = gdk_pixbuf_read_pixels(pb);
  std::uint8_t* dst = img.rgba.data();
  for (int y = 0; y < h; ++y) {
    // Pixbuf rows can end in padding, so a row starts at y * stride and not at y * w * channels:
    // five 3-byte pixels fill 15 bytes, but the stride may be 16. `dst` has no padding and runs on
    // from row to row.
    const guint8* row = src + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < w; ++x, dst += 4) {
      const guint8* px = row + std::size_t(x) * std::size_t(channels);
      dst[0] = px[0];
      dst[1] = px[1];
      dst[2] = px[2];
      dst[3] = channels == 4 ? px[3] : 0xff;
    }
  }
  g_object_unref(loader);  // owns the pixbuf
  return img;
}

// One bad element refuses the whole list: -1, 1.5, 256 and "7" all fail, while [] gives an empty
// vector. `what` names the argument in the message.
std::expected<std::vector<std::uint8_t>, std::string> byte_array(const json& value, std::string_view what) {
  std::string bad = std::string(what) + " must be a list of numbers from 0 to 255";
  if (!value.is_array()) return std::unexpected(bad);
  std::vector<std::uint8_t> out;
  out.reserve(value.size());
  for (const auto& v : value) {
    if (!v.is_number_integer()) return std::unexpected(bad);
    if (!v.is_number_unsigned() && v.get<std::int64_t>() < 0) return std::unexpected(bad);
    auto n = v.get<std::uint64_t>();
    if (n > 255) return std::unexpected(bad);
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

// Zero sides go first, since the width is a divisor below. For 2x2, 16 bytes pass: 16 / 4 / 2 is 2
// and 4 % 2 is 0. With 20 bytes 5 / 2 still gives 2, and only the remainder of 1 refuses them.
std::expected<RgbaImage, std::string> image_from_rgba(const json& rgba, std::uint64_t width, std::uint64_t height) {
  constexpr std::uint64_t max_side = std::numeric_limits<std::uint32_t>::max();
  if (width == 0 || height == 0 || width > max_side || height > max_side)
    return std::unexpected("invalid image size " + std::to_string(width) + "x" + std::to_string(height));
  auto bytes = byte_array(rgba, "rgba");
  if (!bytes) return std::unexpected(bytes.error());
  // width * height * 4 can pass 64 bits; compare without multiplying out.
  if (bytes->size() % 4 != 0 || bytes->size() / 4 / width != height || (bytes->size() / 4) % width != 0)
    return std::unexpected("rgba holds " + std::to_string(bytes->size()) + " bytes, not width * height * 4 for " +
                           std::to_string(width) + "x" + std::to_string(height));
  RgbaImage img;
  img.width = static_cast<std::uint32_t>(width);
  img.height = static_cast<std::uint32_t>(height);
  img.rgba = std::move(*bytes);
  return img;
}

// Read as 64 bits first, so that 4294967296 is refused instead of wrapping to resource 0.
std::expected<std::uint32_t, std::string> rid_arg(Invocation& inv) {
  auto rid = arg<std::uint64_t>(inv, "rid");
  if (!rid) return std::unexpected(rid.error());
  if (*rid > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected("resource id " + std::to_string(*rid) + " is invalid");
  return static_cast<std::uint32_t>(*rid);
}

namespace {

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(const std::string& path) {
  // Non-blocking open: a FIFO at the path must not hold the call forever.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected("failed to read " + path + ": " + std::strerror(errno));
  struct stat st {};
  // Asks about the open descriptor and not the path, so the answer holds for the very file that is
  // read below.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected("failed to read " + path + ": not a regular file");
  }
  // No image file worth showing is this large; reading one whole would only fill memory.
  constexpr std::size_t kMaxFile = std::size_t(64) << 20;
  if (std::uint64_t(st.st_size) > kMaxFile) {
    close(fd);
    return std::unexpected("failed to read " + path + ": larger than 64 MiB");
  }
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    // Tested before each read, so `out` passes the limit by at most one 65536-byte chunk.
    if (out.size() > kMaxFile) {  // it grew while it was read
      close(fd);
      return std::unexpected("failed to read " + path + ": larger than 64 MiB");
    }
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close can overwrite errno.
      int e = errno;
      close(fd);
      return std::unexpected("failed to read " + path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return out;
}

std::expected<std::shared_ptr<ImageResource>, std::string> image_of(AppCore& core, Invocation& inv) {
  auto rid = rid_arg(inv);
  if (!rid) return std::unexpected(rid.error());
  auto table = core.resources_of(inv.webview_label());
  // Looked up as a plain Resource first, so that an unknown id and an id of another kind get
  // different messages.
  auto any = table->get<Resource>(*rid);
  if (!any) return std::unexpected("resource id " + std::to_string(*rid) + " is invalid");
  auto img = std::dynamic_pointer_cast<ImageResource>(any);
  if (!img) return std::unexpected("resource id " + std::to_string(*rid) + " is not an image");
  return img;
}

json add_image(ResourceTable& table, RgbaImage img) {
  auto r = std::make_shared<ImageResource>();
  r->image = std::move(img);
  return json(table.add(std::move(r)));
}

// What a decoding command reads: bytes given by the page, or a file.
struct Source {
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> path;
};
using SourceFn = std::function<std::expected<Source, std::string>(Invocation&)>;

// Reading and decoding run on the blocking pool; the answer finds its way back to the main thread.
void add_decoding(AppCore& app, std::string_view command, SourceFn source_of) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  // The app owns this handler through its services table, so a strong pointer in it would keep the
  // app alive forever.
  app.services["plugin:image|" + std::string(command)] = [weak, source_of](const std::shared_ptr<Invocation>& inv) {
    auto core = weak.lock();
    if (!core) return inv->reject("app is gone");
    auto source = source_of(*inv);  // argument errors answer at once
    if (!source) return inv->reject(source.error());
    // Looked up before the job starts, so the job carries the table and the invocation and has no
    // need of `core`.
    auto table = core->resources_of(inv->webview_label());
    rt::spawn_blocking_raw([inv, table, source = std::move(*source)]() mutable {
      if (source.path) {
        auto read = read_regular_file(*source.path);
        if (!read) return inv->reject(read.error());
        source.bytes = std::move(*read);
      }
      auto img = decode_image(source.bytes);
      if (!img) return inv->reject(img.error());
      inv->resolve(add_image(*table, std::move(*img)));
    });
  };
}

}  // namespace

void register_image(AppCore& app) {
  std::weak_ptr<AppCore> weak = app.weak_from_this();
  add_sync(app, "image", "new", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto rgba = arg<json>(inv, "rgba");
    if (!rgba) return std::unexpected(rgba.error());
    auto width = arg<std::uint64_t>(inv, "width");
    if (!width) return std::unexpected(width.error());
    auto height = arg<std::uint64_t>(inv, "height");
    if (!height) return std::unexpected(height.error());
    auto img = image_from_rgba(*rgba, *width, *height);
    if (!img) return std::unexpected(img.error());
    return add_image(*core->resources_of(inv.webview_label()), std::move(*img));
  });
  add_decoding(app, "from_bytes", [](Invocation& inv) -> std::expected<Source, std::string> {
    auto bytes = arg<json>(inv, "bytes");
    if (!bytes) return std::unexpected(bytes.error());
    auto data = byte_array(*bytes, "bytes");
    if (!data) return std::unexpected(data.error());
    return Source{std::move(*data), std::nullopt};
  });
  add_decoding(app, "from_path", [](Invocation& inv) -> std::expected<Source, std::string> {
    auto path = arg<std::string>(inv, "path");
    if (!path) return std::unexpected(path.error());
    // open takes a C string and would stop at an embedded NUL, reading a different path from the
    // one the page named.
    if (path->empty() || path->find('\0') != std::string::npos) return std::unexpected("invalid image path");
    return Source{{}, std::move(*path)};
  });
  add_sync(app, "image", "rgba", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto img = image_of(*core, inv);
    if (!img) return std::unexpected(img.error());
    // Sent as a JSON list of numbers, four for each pixel, in the form that "new" accepts.
    return json((*img)->image.rgba);
  });
  add_sync(app, "image", "size", [weak](Invocation& inv) -> Result {
    auto core = weak.lock();
    if (!core) return std::unexpected("app is gone");
    auto img = image_of(*core, inv);
    if (!img) return std::unexpected(img.error());
    return json{{"width", (*img)->image.width}, {"height", (*img)->image.height}};
  });
}

}  // namespace deskview::detail::services
