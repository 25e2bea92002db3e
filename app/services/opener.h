// Opener: hands a URL or a file to the desktop's default application.
//
// The opener (xdg-open on Linux, open on macOS, the shell's file associations
// on Windows) is started directly, never through a command shell, so nothing
// in the path is interpreted.
#pragma once

#include <filesystem>
#include <string>

namespace gavel {

// Opens `url` in the default web browser without waiting for it. A failure to
// start the opener is ignored: the user can still type the address.
void open_browser(const std::string& url);

// Opens the file with its default application and waits for the opener
// program to exit, ignoring its exit status. On Windows a failure the shell
// reports is thrown as std::runtime_error; elsewhere a failure to start the
// opener is ignored.
void open_with_default_app(const std::filesystem::path& path);

}  // namespace gavel
