#include "app/services/zip_archive.h"

#include <zip.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "app/support/utf8.h"

namespace gavel {

namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFree>;

// An archive still open; discarded (nothing written) unless closed.
struct ArchiveDiscard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

struct FileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using FileHandle = std::unique_ptr<zip_file_t, FileClose>;

// The error record of a call that takes one, freed at the end of its scope.
class ErrorRecord {
 public:
  ErrorRecord() { zip_error_init(&error_); }
  ~ErrorRecord() { zip_error_fini(&error_); }
  ErrorRecord(const ErrorRecord&) = delete;
  ErrorRecord& operator=(const ErrorRecord&) = delete;
  zip_error_t* get() { return &error_; }
  std::string text() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

ZipError failure(const std::string& what, const std::string& detail) {
  return ZipError("The zip file could not be " + what + ".", detail);
}

bool valid_utf8(std::string_view text) {
  bool valid = true;
  for_each_code_point(text, [&valid](int code_point, std::size_t, std::size_t) {
    valid = valid && code_point > 0;
  });
  return valid;
}

// The bytes written into the buffer source `source` once its archive closed.
std::string buffer_bytes(zip_source_t* source) {
  if (zip_source_open(source) < 0) {
    throw failure("made", zip_error_strerror(zip_source_error(source)));
  }
  std::string bytes;
  char chunk[65536];
  zip_int64_t got = 0;
  while ((got = zip_source_read(source, chunk, sizeof chunk)) > 0) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  const bool failed = got < 0;
  const std::string detail = failed ? zip_error_strerror(zip_source_error(source)) : "";
  zip_source_close(source);
  if (failed) throw failure("made", detail);
  return bytes;
}

}  // namespace

std::string make_zip_archive(const std::vector<ZipMember>& members,
                             std::chrono::system_clock::time_point modified) {
  std::set<std::string_view> names;
  for (const ZipMember& member : members) {
    if (member.name.empty() || !valid_utf8(member.name)) {
      throw ZipError("A file in the zip file has no name or a name that is not UTF-8 text.");
    }
    if (!names.insert(member.name).second) {
      throw ZipError("The zip file would hold " + member.name + " twice.");
    }
  }

  ErrorRecord error;
  // The archive is written into this buffer, kept (zip_source_keep) past the
  // archive's close so that its bytes can be read.
  SourceHandle buffer(zip_source_buffer_create(nullptr, 0, 0, error.get()));
  if (!buffer) throw failure("made", error.text());
  ArchiveHandle archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, error.get()));
  if (!archive) throw failure("made", error.text());
  zip_source_keep(buffer.get());  // one reference for the archive, one for us

  const std::time_t when = std::chrono::system_clock::to_time_t(modified);
  for (const ZipMember& member : members) {
    // The member's bytes are not copied: the caller keeps them until the close.
    zip_source_t* source =
        zip_source_buffer(archive.get(), member.bytes.data(), member.bytes.size(), 0);
    if (source == nullptr) throw failure("made", zip_strerror(archive.get()));
    const zip_int64_t index =
        zip_file_add(archive.get(), member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);  // still ours when the add failed
      throw failure("made", member.name + ": " + zip_strerror(archive.get()));
    }
    if (zip_file_set_mtime(archive.get(), static_cast<zip_uint64_t>(index), when, 0) < 0) {
      throw failure("made", zip_strerror(archive.get()));
    }
  }
  if (zip_close(archive.get()) < 0) throw failure("made", zip_strerror(archive.get()));
  archive.release();  // closed: freed by zip_close
  return buffer_bytes(buffer.get());
}

std::vector<UnzippedFile> read_zip_archive(std::string_view archive_bytes) {
  ErrorRecord error;
  SourceHandle source(
      zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, error.get()));
  if (!source) throw failure("read", error.text());
  ArchiveHandle archive(
      zip_open_from_source(source.get(), ZIP_RDONLY | ZIP_CHECKCONS, error.get()));
  if (!archive) throw failure("read", error.text());
  source.release();  // the archive owns it now, and frees it with itself

  std::vector<UnzippedFile> files;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto at = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), at, 0, &stat) < 0) {
      throw failure("read", zip_strerror(archive.get()));
    }
    FileHandle file(zip_fopen_index(archive.get(), at, 0));
    if (!file) throw failure("read", zip_strerror(archive.get()));
    UnzippedFile unzipped{stat.name, std::string(static_cast<std::size_t>(stat.size), '\0')};
    // Reading to the end checks the CRC; a mismatch fails the read.
    const zip_int64_t got = zip_fread(file.get(), unzipped.bytes.data(), stat.size);
    char extra = 0;
    if (got != static_cast<zip_int64_t>(stat.size) || zip_fread(file.get(), &extra, 1) != 0) {
      throw failure("read", std::string(stat.name) + ": " + zip_file_strerror(file.get()));
    }
    files.push_back(std::move(unzipped));
  }
  return files;
}

}  // namespace gavel
