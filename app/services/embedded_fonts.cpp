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
#include <utility>

#include "app/platform/platform.h"
#include "app/services/service_error.h"
#include "app/support/disk_full.h"

namespace gavel {

// DejaVu Sans and DejaVu Sans Bold, generated into fonts.cpp at build time.
extern const std::string_view kFontRegular;
extern const std::string_view kFontBold;

namespace {

std::string random_suffix() {
  std::random_device device;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", static_cast<unsigned>(device()),
                static_cast<unsigned>(device()));
  return text;
}

// The font files of this process, made on first use.
class FontFiles {
 public:
  static FontFiles& instance() {
    static FontFiles files;
    return files;
  }
  FontFiles(const FontFiles&) = delete;
  FontFiles& operator=(const FontFiles&) = delete;
  ~FontFiles() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  // The paths of the regular and the bold font.
  std::pair<std::filesystem::path, std::filesystem::path> paths() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (folder_.empty() || !complete()) write();
    return {regular(), bold()};
  }

 private:
  FontFiles() = default;

  std::filesystem::path regular() const { return folder_ / "DejaVuSans.ttf"; }
  std::filesystem::path bold() const { return folder_ / "DejaVuSans-Bold.ttf"; }

  bool complete() const {
    std::error_code error;
    return std::filesystem::file_size(regular(), error) == kFontRegular.size() && !error &&
           std::filesystem::file_size(bold(), error) == kFontBold.size() && !error;
  }

  void write() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
    folder_.clear();
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
      throw ServiceError("cannot find a temporary folder for the invoice font: " + error.message());
    }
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
    write_file(regular(), kFontRegular);
    write_file(bold(), kFontBold);
  }

  static void write_file(const std::filesystem::path& path, std::string_view bytes) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const int saved = errno;
      std::error_code ignored;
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
  auto [regular, bold] = FontFiles::instance().paths();
  return pdf::TrueTypeFamily{{"DejaVu Sans", std::move(regular)},
                             {"DejaVu Sans Bold", std::move(bold)}};
}

}  // namespace gavel
