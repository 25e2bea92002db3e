#include "app/platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#if defined(_WIN32)
// In this order: winsock2.h before windows.h, which shellapi.h builds on.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>
#include <iphlpapi.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace gavel::platform {

namespace fs = std::filesystem;

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#if defined(_WIN32)

namespace {

std::wstring wide_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

std::string utf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD type) {
  SetEvent(stop_event);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process once this returns: give the main thread the
    // time it needs to stop the server and close the database; it exits the
    // process itself when done.
    Sleep(4500);
  }
  return TRUE;
}

}  // namespace

std::vector<std::string> utf8_arguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(utf8_from_wide(wide[i]));
  LocalFree(wide);
  return arguments;
}

fs::path executable_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fs::current_path();
    if (length < buffer.size()) {
      buffer.resize(length);
      return fs::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

void prepare_process() { SetConsoleOutputCP(CP_UTF8); }

void hold_stop_requests() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() { WaitForSingleObject(stop_event, INFINITE); }

void open_url(const std::string& url) {
  const std::wstring wide = wide_from_utf8(url);
  ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void open_file(const fs::path& file) {
  auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    throw std::runtime_error("The shell could not open the file (code " + std::to_string(result) +
                             ")");
  }
}

std::uint64_t process_id() { return GetCurrentProcessId(); }

void sync_file(const fs::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return;
  FlushFileBuffers(handle);
  CloseHandle(handle);
}

// Windows has no way to flush a folder; MOVEFILE_WRITE_THROUGH in
// replace_file makes the rename itself reach the disk.
void sync_folder(const fs::path&) {}

void replace_file(const fs::path& from, const fs::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw fs::filesystem_error("cannot replace the file", from, to, last_error());
  }
}

std::tm local_calendar_time(std::time_t when) {
  std::tm out{};
  localtime_s(&out, &when);
  return out;
}

std::tm utc_calendar_time(std::time_t when) {
  std::tm out{};
  gmtime_s(&out, &when);
  return out;
}

std::time_t time_from_utc(std::tm utc) { return _mkgmtime(&utc); }

void make_listening_socket_exclusive(std::intptr_t socket) {
  // On Windows SO_REUSEADDR would let a second server take the port; this
  // refuses the bind instead.
  BOOL yes = TRUE;
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&yes), sizeof yes);
}

void widen_listen_queue(std::intptr_t) {
  // A second listen() on Windows succeeds without changing the length.
}

void allow_many_open_files() {}

bool wait_for_socket(std::intptr_t socket, bool to_send, int milliseconds) {
  WSAPOLLFD entry{};
  entry.fd = static_cast<SOCKET>(socket);
  entry.events = to_send ? POLLWRNORM : POLLRDNORM;
  return WSAPoll(&entry, 1, milliseconds) > 0;
}

void socket_address(std::intptr_t socket, bool peer, std::string& address, int& port) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  const SOCKET s = static_cast<SOCKET>(socket);
  if ((peer ? getpeername(s, raw, &length) : getsockname(s, raw, &length)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                  NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  address = host;
  port = std::atoi(service);
}

void close_connection(std::intptr_t socket) {
  shutdown(static_cast<SOCKET>(socket), SD_BOTH);
  closesocket(static_cast<SOCKET>(socket));
}

std::vector<InterfaceAddress> ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the two calls: ask again with the size given.
  for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN] = {};
      const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
      if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) continue;
      found.push_back({text, utf8_from_wide(adapter->FriendlyName),
                       adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
    }
  }
  return found;
}

std::string narrow_path(const fs::path& path) {
  const std::wstring wide = path.wstring();
  const DWORD length = GetShortPathNameW(wide.c_str(), nullptr, 0);
  std::wstring short_form(length, L'\0');
  const wchar_t* chosen = wide.c_str();
  if (length > 0 && GetShortPathNameW(wide.c_str(), short_form.data(), length) == length - 1) {
    chosen = short_form.c_str();
  }
  const int size = WideCharToMultiByte(CP_ACP, 0, chosen, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string narrow(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, chosen, -1, narrow.data(), size, nullptr, nullptr);
  narrow.pop_back();  // the terminating NUL
  return narrow;
}

#else  // POSIX: Linux and macOS

std::string narrow_path(const fs::path& path) { return path.string(); }

namespace {

sigset_t stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

#if defined(__APPLE__)
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// Starts `program argument` without a shell; returns its pid, or -1. The
// child's output goes nowhere so it cannot mix with the request log.
pid_t spawn_opener(const std::string& argument) {
  const char* override_program = std::getenv("GAVEL_OPENER");
  std::string program =
      override_program != nullptr && *override_program ? override_program : kOpener;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {program.data(), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

void sync_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

fs::path executable_folder() {
  std::error_code error;
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fs::current_path();
  buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
  auto self = fs::canonical(buffer, error);
#else
  auto self = fs::read_symlink("/proc/self/exe", error);
#endif
  return error ? fs::current_path() : self.parent_path();
}

void prepare_process() {
#if defined(__GLIBC__)
  // Request threads would each get a malloc arena of their own and keep the
  // memory of large pages in it; one arena keeps the footprint small.
  // Pages are rendered row by row, so the only large blocks are the finished
  // page texts (a few megabytes): those are mapped and handed back as soon as
  // they are freed, while the many small blocks of rendering are kept for
  // reuse instead of being returned to the system and faulted back in.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

void hold_stop_requests() {
  // Ctrl+C and SIGTERM are blocked in every thread (threads inherit the mask)
  // and taken by wait_for_stop_request, so the process ends cleanly between
  // requests.
  sigset_t signals = stop_signals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_stop_request() {
  sigset_t signals = stop_signals();
  int received = 0;
  sigwait(&signals, &received);
}

void open_url(const std::string& url) {
  pid_t pid = spawn_opener(url);
  if (pid > 0) {
    // Reap the opener in the background so it does not linger as a zombie.
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  }
}

void open_file(const fs::path& file) {
  pid_t pid = spawn_opener(file.string());
  if (pid > 0) waitpid(pid, nullptr, 0);
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

void sync_file(const fs::path& file) { sync_path(file); }

void sync_folder(const fs::path& folder) { sync_path(folder); }

void replace_file(const fs::path& from, const fs::path& to) { fs::rename(from, to); }

std::tm local_calendar_time(std::time_t when) {
  std::tm out{};
  localtime_r(&when, &out);
  return out;
}

std::tm utc_calendar_time(std::time_t when) {
  std::tm out{};
  gmtime_r(&when, &out);
  return out;
}

std::time_t time_from_utc(std::tm utc) { return timegm(&utc); }

void make_listening_socket_exclusive(std::intptr_t socket) {
  // SO_REUSEADDR only (no SO_REUSEPORT), so that a port in use is detected.
  int yes = 1;
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void widen_listen_queue(std::intptr_t socket) {
  // Calling listen() again on a listening socket sets its queue's length.
  ::listen(static_cast<int>(socket), SOMAXCONN);
}

void allow_many_open_files() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // The HTTP library built from its single header waits on sockets with
  // select(), which takes no descriptor numbered FD_SETSIZE or above.
  wanted = std::min<rlim_t>(wanted, FD_SETSIZE);
#else
  // Debian's build of the library waits with poll(), which has no such bound.
  wanted = std::min<rlim_t>(wanted, 65536);
#endif
  if (wanted <= limit.rlim_cur) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // the limit as it was still serves a gala's desks
}

bool wait_for_socket(std::intptr_t socket, bool to_send, int milliseconds) {
  pollfd entry{};
  entry.fd = static_cast<int>(socket);
  entry.events = to_send ? POLLOUT : POLLIN;
  for (;;) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready >= 0 || errno != EINTR) return ready > 0;
  }
}

void socket_address(std::intptr_t socket, bool peer, std::string& address, int& port) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  auto* raw = reinterpret_cast<sockaddr*>(&storage);
  const int s = static_cast<int>(socket);
  if ((peer ? ::getpeername(s, raw, &length) : ::getsockname(s, raw, &length)) != 0) return;
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(raw, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return;
  }
  address = host;
  port = std::atoi(service);
}

void close_connection(std::intptr_t socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
  ::close(static_cast<int>(socket));
}

std::vector<InterfaceAddress> ipv4_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) continue;
    found.push_back({text, entry->ifa_name, (entry->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return found;
}

#endif

}  // namespace gavel::platform
