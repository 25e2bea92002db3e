/*
 * Builds the Response values that handlers return besides rendered pages: 302 redirects, JSON,
 * files from disk or from memory, bare text with a status, and the plain HTML pages for error
 * statuses. redirect turns a route name into a path through url_for, then hands it to redirect_to.
 * download and inline_file share file_response and differ only in the Content-Disposition kind.
 * status_page and disk_full_page are both built on text.
 */
#include "app/routes/responses.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/platform/platform.h"
#include "app/routes/route_table.h"

namespace gavel {

namespace {

// Covers only the statuses listed here; any other, such as 418, falls to "Error", so
// status_page(418) shows "418 Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Request Entity Too Large";
    case 507:
      return "Insufficient Storage";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

enum class Disposition { kAttachment, kInline };

// The whole file is read into the body at once. The extension test is exact, so "report.CSV" is
// sent as application/octet-stream.
Response file_response(const std::filesystem::path& file, const std::string& file_name,
                       Disposition disposition) {
  std::ifstream in(file, std::ios::binary);
  // Binary mode keeps the bytes unchanged; a file that cannot be opened throws, with the path
  // written in UTF-8.
  if (!in) throw std::runtime_error("cannot read " + platform::utf8_from_path(file));
  Response response;
  response.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::string extension = file.extension().string();
  response.content_type = extension == ".csv"   ? "text/csv; charset=utf-8"
                          : extension == ".pdf" ? "application/pdf"
                          : extension == ".zip" ? "application/zip"
                                                : "application/octet-stream";
  // File names are ours (report name and time stamp), but quote them safely.
  std::string quoted;
  // Quote, backslash, CR and LF are dropped rather than escaped, which keeps the header on one
  // line and the quoted string closed: a name typed as a"b.csv is sent as ab.csv.
  for (char c : file_name) {
    if (c == '"' || c == '\\' || c == '\r' || c == '\n') continue;
    quoted.push_back(c);
  }
  const char* kind = disposition == Disposition::kInline ? "inline" : "attachment";
  response.headers.emplace_back("Content-Disposition",
                                std::string(kind) + "; filename=\"" + quoted + "\"");
  return response;
}

}  // namespace

// url_for throws std::out_of_range for an unknown name or a missing parameter, before any response
// exists.
Response redirect(std::string_view route_name, const std::map<std::string, std::string>& params) {
  return redirect_to(url_for(route_name, params));
}

Response redirect_to(std::string location) {
  Response response;
  response.status = 302;
  response.headers.emplace_back("Location", location);
  // The body repeats the location as a link for a client that does not follow the Location header.
  response.body = "<!doctype html>\n<title>Redirecting...</title>\n<p>Redirecting to <a href=\"" +
                  location + "\">" + location + "</a>.</p>\n";
  return response;
}

Response json_text(std::string json_text) {
  Response response;
  response.content_type = "application/json";
  response.body = std::move(json_text);
  response.body += "\n";
  return response;
}

Response download(const std::filesystem::path& file, const std::string& file_name) {
  return file_response(file, file_name, Disposition::kAttachment);
}

Response inline_file(const std::filesystem::path& file, const std::string& file_name) {
  return file_response(file, file_name, Disposition::kInline);
}

// The content type is fixed, whatever extension file_name has.
Response inline_pdf(std::string bytes, const std::string& file_name) {
  Response response;
  response.content_type = "application/pdf";
  response.body = std::move(bytes);
  response.headers.emplace_back("Content-Disposition", "inline; filename=\"" + file_name + "\"");
  return response;
}

// Only status and body are set; content type and headers keep the Response defaults.
Response text(int status, std::string body) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

Response disk_full_page() {
  return text(507,
              "<!doctype html>\n<html lang=\"en\">\n<meta charset=\"utf-8\">\n"
              "<title>The disk is full</title>\n<h1>The disk is full</h1>\n"
              "<p>Nothing was saved: this computer's disk has no space left. Everything saved "
              "before is safe.</p>\n"
              "<p>Free some space on the disk (empty the trash, remove files you do not need), "
              "then go back and send the form again.</p>\n"
              "<p><a href=\"/\">Back to the dashboard</a></p>\n</html>\n");
}

// For 404 the heading is "404 Not Found", used as both the title and the h1.
Response status_page(int status) {
  std::string heading = std::to_string(status) + " " + reason_phrase(status);
  return text(status, "<!doctype html>\n<html lang=\"en\">\n<title>" + heading + "</title>\n<h1>" +
                          heading + "</h1>\n</html>\n");
}

}  // namespace gavel
