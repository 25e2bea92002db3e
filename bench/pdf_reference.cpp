// The reference for the invoice writer: libharu writing a given number of
// pages and text runs with no layout at all (each run one line of plain text
// at a fixed step down the page), then the same trip to the disk the program
// makes (temporary file, fsync, rename, fsync of the folder). Prints the time
// of each write in milliseconds, after one write that is not counted.
//
//   pdf_reference OUT.pdf PAGES RUNS standard|REGULAR.ttf,BOLD.ttf SAMPLES
#include <fcntl.h>
#include <hpdf.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

void HPDF_STDCALL on_error(HPDF_STATUS code, HPDF_STATUS detail, void*) {
  std::cerr << "libharu error " << code << " (" << detail << ")" << std::endl;
  std::exit(1);
}

void sync_path(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void write_once(const std::filesystem::path& out, int pages, int runs, const std::string& fonts) {
  HPDF_Doc doc = HPDF_New(on_error, nullptr);
  HPDF_Font font = nullptr;
  if (fonts == "standard") {
    font = HPDF_GetFont(doc, "Helvetica", "WinAnsiEncoding");
  } else {
    const std::string regular = fonts.substr(0, fonts.find(','));
    const std::string bold = fonts.substr(fonts.find(',') + 1);
    HPDF_UseUTFEncodings(doc);
    HPDF_SetCurrentEncoder(doc, "UTF-8");
    HPDF_SetCompressionMode(doc, HPDF_COMP_ALL);
    const char* regular_name = HPDF_LoadTTFontFromFile(doc, regular.c_str(), HPDF_TRUE);
    HPDF_LoadTTFontFromFile(doc, bold.c_str(), HPDF_TRUE);
    font = HPDF_GetFont(doc, regular_name, "UTF-8");
  }
  int written = 0;
  for (int page_index = 0; page_index < pages; ++page_index) {
    HPDF_Page page = HPDF_AddPage(doc);
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    HPDF_Page_BeginText(page);
    HPDF_Page_SetFontAndSize(page, font, 10);
    const int on_page = runs / pages + (page_index < runs % pages ? 1 : 0);
    for (int i = 0; i < on_page; ++i, ++written) {
      const std::string text = "Lot description number " + std::to_string(written);
      HPDF_Page_TextOut(page, 50, static_cast<HPDF_REAL>(750 - (i % 70) * 10), text.c_str());
    }
    HPDF_Page_EndText(page);
  }
  HPDF_SaveToStream(doc);
  const HPDF_UINT32 size = HPDF_GetStreamSize(doc);
  std::string bytes(size, '\0');
  HPDF_UINT32 read = size;
  HPDF_ReadFromStream(doc, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &read);
  HPDF_Free(doc);

  const std::filesystem::path temp = out.string() + ".tmp";
  FILE* file = std::fopen(temp.c_str(), "wb");
  std::fwrite(bytes.data(), 1, read, file);
  std::fflush(file);
  ::fsync(fileno(file));
  std::fclose(file);
  std::filesystem::rename(temp, out);
  sync_path(out.parent_path());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: pdf_reference OUT.pdf PAGES RUNS standard|REGULAR.ttf,BOLD.ttf SAMPLES"
              << std::endl;
    return 2;
  }
  const std::filesystem::path out = std::filesystem::absolute(argv[1]);
  const int pages = std::stoi(argv[2]);
  const int runs = std::stoi(argv[3]);
  const std::string fonts = argv[4];
  const int samples = std::stoi(argv[5]);
  write_once(out, pages, runs, fonts);
  for (int i = 0; i < samples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    write_once(out, pages, runs, fonts);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::cout << took.count() << std::endl;
  }
  return 0;
}
