/*
 * Writes the compiled-in font bytes out as files in a private temporary folder, so that the PDF
 * layer can load them by path, and returns a TrueTypeFamily naming those files. One FontFiles
 * object per process, guarded by one mutex, owns the folder. Its path() makes the folder when it
 * is missing and rewrites a font whose file size differs from its bytes; its destructor removes
 * the folder. The two DejaVu files are written when embedded_font_files() is called, the two
 * fallbacks only when their path callback runs.
 */
#include "app/services/embedded_fonts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "app/platform/platform.h"
#include "app/services/service_error.h"
#include "app/support/disk_full.h"

namespace gavel {

// DejaVu Sans and DejaVu Sans Bold, Droid Sans Fallback (Chinese and
// Japanese) and NanumSquare (Korean), compiled into fonts.cpp at build time.
extern const std::string_view kFontRegular;
extern const std::string_view kFontBold;
extern const std::string_view kFontCjk;
extern const std::string_view kFontKorean;

namespace {

std::string random_suffix() {
  // Two 32-bit draws printed as eight hex digits each fill the 16 characters of text; the 17th
  // holds the terminator.
  std::random_device device;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(device()),
                static_cast<unsigned>(device()));
  return text;
}

// A font compiled into the program and the name of its file.
struct FontFile {
  const std::string_view* bytes;
  const char* file_name;
};

constexpr FontFile kRegular{&kFontRegular, "DejaVuSans.ttf"};
constexpr FontFile kBold{&kFontBold, "DejaVuSans-Bold.ttf"};
constexpr FontFile kCjk{&kFontCjk, "DroidSansFallbackFull.ttf"};
constexpr FontFile kKorean{&kFontKorean, "NanumSquareR.ttf"};

// The font files of this process, each written on first use.
class FontFiles {
 public:
  static FontFiles& instance() {
    // A function-local static is built once even when several threads call, and it is destroyed at
    // normal program exit, which runs the destructor that removes the folder.
    static FontFiles files;
    return files;
  }
  FontFiles(const FontFiles&) = delete;
  FontFiles& operator=(const FontFiles&) = delete;
  ~FontFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The path of `font`'s file, written there unless it already is, whole.
  std::filesystem::path path(const FontFile& font) {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::error_code error;
    // The folder is made again when a temporary-folder cleaner has removed it; the new folder is
    // empty, so the size check below then writes the font afresh.
    if (folder_.empty() || !std::filesystem::is_directory(folder_, error)) make_folder();
    const std::filesystem::path file = folder_ / font.file_name;
    // For a missing file, file_size sets error and the font is written; a file whose length
    // differs from the bytes, such as one cut short, is written again.
    if (std::filesystem::file_size(file, error) != font.bytes->size() || error) {
      write_file(file, *font.bytes);
    }
    return file;
  }

 private:
  FontFiles() = default;

  void make_folder() {
    std::error_code error;
    // Anything left of an earlier folder is removed before a new name is chosen, so the process
    // keeps a single folder.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    folder_.clear();
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
      throw ServiceError("cannot find a temporary folder for the invoice font: " + error.message());
    }
    // create_directory answers false without an error for a name already taken, so the loop tries
    // up to eight random names; a real error stops it with a message.
    for (int attempt = 0; attempt < 8 && folder_.empty(); ++attempt) {
      const std::filesystem::path candidate = base / ("gavel-fonts-" + random_suffix());
      // create_directory answers false when the name exists: the folder is ours alone.
      if (std::filesystem::create_directory(candidate, error)) folder_ = candidate;
      if (error) {
        throw ServiceError("cannot create a folder for the invoice font in " + base.string() +
                           ": " + error.message());
      }
    }
    if (folder_.empty()) {
      throw ServiceError("cannot create a folder for the invoice font: no free name");
    }
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    // errno is cleared first, so a failure that sets no code reports "write failed" rather than a
    // stale code.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const int saved = errno;
      std::error_code ignored;
      // The partial file is removed, so no font of the wrong content stays under its name.
      std::filesystem::remove(path, ignored);
      if (is_disk_full_errno(saved)) {
        throw ServiceError(std::string("The disk is full: the invoice") + kDiskFullAdvice);
      }
      throw ServiceError("cannot write the invoice font " + platform::utf8_from_path(path) + ": " +
                         (saved != 0 ? std::strerror(saved) : "write failed"));
    }
  }

  std::mutex mutex_;
  std::filesystem::path folder_;
};

}  // namespace

pdf::TrueTypeFamily embedded_font_files() {
  FontFiles& files = FontFiles::instance();
  // Both DejaVu files are written here, so this call throws ServiceError when either cannot be
  // written.
  pdf::TrueTypeFamily family{{"DejaVu Sans", files.path(kRegular), kFontRegular},
                             {"DejaVu Sans Bold", files.path(kBold), kFontBold}};
  // The CJK fonts are written out only for a document that draws in them.
  family.fallbacks.push_back(pdf::FallbackFont{"Droid Sans Fallback", kFontCjk,
                                               [] { return FontFiles::instance().path(kCjk); }});
  // The code-point ranges passed with NanumSquare are the ones for which it is tried before Droid
  // Sans Fallback.
  family.fallbacks.push_back(pdf::FallbackFont{
      "NanumSquare",
      kFontKorean,
      [] { return FontFiles::instance().path(kKorean); },
      {{0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7AF}, {0xD7B0, 0xD7FF}}});
  return family;
}

}  // namespace gavel
