// Platform: the few things that differ between Windows, macOS and Linux, in one
// place. Every other file is the same on all three.
//
// Text is UTF-8 throughout the program; paths are made from UTF-8 and turned
// back into UTF-8 here (on Windows never through the ANSI code page, so a data
// folder such as C:\Users\Zoë\Desktop\Gala works).
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace gavel::platform {

// --- Paths and text -------------------------------------------------------

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_from_path(const std::filesystem::path& path);

// A path as a C library that opens files through fopen() needs it (libharu's
// fonts). On Linux and macOS, the path's own bytes. On Windows such a library
// reads the ANSI code page, which cannot name every folder (a user called
// "Δημήτρης" on a Western system): the path's short 8.3 form is used there,
// which is ASCII, and the ANSI form when the volume keeps no short names.
std::string narrow_path(const std::filesystem::path& path);

// The program's command-line arguments (without the program name) as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The folder holding the running executable; the current folder if unknown.
std::filesystem::path executable_folder();

// --- Start and stop ---------------------------------------------------------

// Prepares the process at start: the allocator's tuning (Linux) and UTF-8
// console output (Windows).
void prepare_process();

// From now on, stop requests (Ctrl+C, SIGTERM, closing the console window) no
// longer end the process but are held for wait_for_stop_request(). Call it
// before any thread starts.
void hold_stop_requests();

// Blocks until the user asks the program to stop. On Windows, closing the
// console window leaves the program a few seconds to finish before Windows
// ends it.
void wait_for_stop_request();

// Opens `url` in the default web browser without waiting for it. A failure is
// ignored: the user can still type the address.
void open_url(const std::string& url);

// Opens the file with its default application (the Windows shell, macOS
// `open`, `xdg-open` elsewhere; never through a command shell). Elsewhere than
// on Windows it waits for the opener program to exit and ignores its status;
// on Windows a failure the shell reports is thrown as std::runtime_error.
// GAVEL_OPENER names another opener program (tests use it).
void open_file(const std::filesystem::path& file);

// --- Files --------------------------------------------------------------------

// A number unique to this process among those running (for temporary names).
std::uint64_t process_id();

// Flushes a file's content to the disk; quietly does nothing when it cannot.
void sync_file(const std::filesystem::path& file);
// Flushes a folder's entries (its renames) to the disk where the system allows.
void sync_folder(const std::filesystem::path& folder);

// Renames `from` over `to` in one step, replacing `to` if it exists and
// writing through to the disk. Throws std::filesystem::filesystem_error.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// --- Time and sockets -----------------------------------------------------------

std::tm local_calendar_time(std::time_t when);
std::tm utc_calendar_time(std::time_t when);
// The moment a UTC calendar time names (the inverse of utc_calendar_time).
std::time_t time_from_utc(std::tm utc);

// Sets a listening socket's options so that binding a port another program
// listens on fails instead of sharing it.
void make_listening_socket_exclusive(std::intptr_t socket);

// Lets a socket that already listens queue as many new connections as the
// system allows (the HTTP library asks for 5, and a burst of clients beyond
// that would be turned away). Linux and macOS take a second listen(); Windows
// keeps the first length.
void widen_listen_queue(std::intptr_t socket);

// Raises this process's limit of open files to what the system allows, so that
// hundreds of connections at once are accepted (macOS starts programs with 256
// and many Linux desktops with 1,024). Windows has no such limit for sockets.
void allow_many_open_files();

// Waits until a connected socket has bytes to read (or its peer closed it), or
// with `to_send` until it takes bytes to send. False when `milliseconds`
// passed first or the socket failed. The thread sleeps meanwhile.
bool wait_for_socket(std::intptr_t socket, bool to_send, int milliseconds);

// The numeric address ("192.168.4.23") and port of a connected socket's peer,
// or with `peer` false of its own end; an empty address when unknown.
void socket_address(std::intptr_t socket, bool peer, std::string& address, int& port);

// Ends a connection in both directions and closes its socket.
void close_connection(std::intptr_t socket);

// --- Network addresses ----------------------------------------------------------

// An IPv4 address of one of the computer's network interfaces that is up.
struct InterfaceAddress {
  std::string address;    // dotted form, "192.168.4.23"
  std::string interface;  // the system's name for it ("wlan0", "Wi-Fi")
  bool loopback = false;  // an interface that only this computer reaches
};

// Every IPv4 address of the interfaces that are up, in the system's order;
// empty when the system does not say.
std::vector<InterfaceAddress> ipv4_addresses();

}  // namespace gavel::platform
