// The launcher: makes the data folder, builds the application and serves it on
// http://127.0.0.1:5050, opening the browser a second later; or, given the word
// "seed", replaces the data with the sample auction instead of serving.
//
//   gavel [--data-dir DIR] [--port N] [seed]
//
// Without --data-dir the data folder is "data" beside the executable. --port
// exists for tests that run several servers at once; people use the default
// port (kDefaultPort, in config.h).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/models/database.h"
#include "app/platform/platform.h"
#include "app/routes/server.h"
#include "app/services/backup.h"
#include "app/services/backup_schedule.h"
#include "app/services/close_package.h"
#include "app/services/invoice_pdf.h"
#include "app/services/opener.h"
#include "app/services/restore.h"
#include "app/setup/app.h"
#include "app/setup/seed.h"
#include "app/support/config.h"

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kUsage = "usage: gavel [--data-dir DIR] [--port N] [seed]";

void make_folders(const std::filesystem::path& data_dir) {
  for (const char* sub : {"backups", "exports/reports"}) {
    std::filesystem::create_directories(data_dir / sub);
  }
  gavel::make_invoices_folder(data_dir);
}

int serve(gavel::App& app, int port) {
  gavel::platform::hold_stop_requests();
  gavel::Server server(app.config(), app.pool());
  try {
    app.set_port(server.bind(kHost, port));
  } catch (const std::exception& error) {
    std::cerr << "gavel: " << error.what() << std::endl;
    return 1;
  }
  // Only once the port is ours: a second start while the program runs stops
  // above, so the working files of a backup or restore killed part-way are
  // no one's any more, and a running one's are never touched.
  const std::filesystem::path& data_dir = app.config().data_dir;
  // Nothing is printed: the console carries the server's own request log only.
  gavel::remove_backup_leftovers(data_dir);
  gavel::remove_restore_leftovers(data_dir);
  gavel::remove_close_leftovers(data_dir);
  std::string url = std::string("http://") + kHost + ":" + std::to_string(app.config().port);
  const char* no_browser = std::getenv("GAVEL_NO_BROWSER");
  if (no_browser == nullptr || std::string(no_browser).empty() || std::string(no_browser) == "0") {
    std::thread([url] {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      gavel::open_browser(url);
    }).detach();
  }
  // Ctrl+C (or closing the console window) is taken by one thread that stops
  // the server, so the process ends cleanly between requests. The server
  // ends once its listener closes, which can be while that thread is still
  // inside stop(): the lock makes the server outlive the call, and a stop
  // request after the server is gone does nothing.
  struct StopLatch {
    std::mutex mutex;
    bool server_gone = false;
  };
  auto latch = std::make_shared<StopLatch>();
  std::thread([&server, latch] {
    gavel::platform::wait_for_stop_request();
    std::lock_guard lock(latch->mutex);
    if (!latch->server_gone) server.stop();
  }).detach();
  std::string interval_problem;
  const auto backup_interval = gavel::backup_interval_from_environment(&interval_problem);
  if (!interval_problem.empty()) std::cerr << "gavel: " << interval_problem << std::endl;
  gavel::BackupSchedule& backups = gavel::BackupSchedule::of(app.config().data_dir);
  if (backup_interval) backups.start(*backup_interval);
  std::cerr << "Gavel is running on " << url << " (press Ctrl+C to stop)" << std::endl;
  server.serve();
  {
    std::lock_guard lock(latch->mutex);
    latch->server_gone = true;
  }
  // The last changes of the evening go into a backup too.
  backups.stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  gavel::platform::prepare_process();
  const std::vector<std::string> args = gavel::platform::utf8_arguments(argc, argv);
  std::filesystem::path data_dir = gavel::platform::executable_folder() / "data";
  std::string command;
  int port = gavel::kDefaultPort;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--data-dir" && i + 1 < args.size()) {
      data_dir = gavel::platform::path_from_utf8(args[++i]);
    } else if (arg == "--port" && i + 1 < args.size()) {
      try {
        port = std::stoi(args[++i]);
      } catch (const std::exception&) {
        port = -1;
      }
      if (port < 0 || port > 65535) {
        std::cerr << kUsage << std::endl;
        return 2;
      }
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << std::endl;
      return 0;
    } else if (command.empty() && arg.rfind("-", 0) != 0) {
      command = arg;
    } else {
      std::cerr << kUsage << std::endl;
      return 2;
    }
  }
  if (!command.empty() && command != "seed") {
    std::cerr << "gavel: unknown command '" << command << "'. " << kUsage << std::endl;
    return 2;
  }
  try {
    data_dir = std::filesystem::absolute(data_dir);
    make_folders(data_dir);
    auto app = gavel::create_app(data_dir);
    if (command == "seed") return gavel::seed_command(*app);
    return serve(*app, port);
  } catch (const gavel::DbError& error) {
    if (error.is_busy()) {
      std::cerr << "gavel: the database is locked by another program that is writing to it; "
                   "nothing was changed. Try again in a moment."
                << std::endl;
    } else {
      std::cerr << "gavel: database error: " << error.what() << " (" << error.detail() << ")"
                << std::endl;
    }
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "gavel: " << error.what() << std::endl;
    return 1;
  }
}
