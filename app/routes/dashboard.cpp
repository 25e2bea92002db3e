// The dashboard (the page the browser opens at start-up), the backup action and
// closing the night.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/billing/accounts.h"
#include "app/billing/appeal.h"
#include "app/models/activity.h"
#include "app/models/desks.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/platform/platform.h"
#include "app/routes/acting_desk.h"
#include "app/routes/desk_room.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/backup.h"
#include "app/services/backup_schedule.h"
#include "app/services/close_package.h"
#include "app/services/invoice_pdf.h"
#include "app/services/next_steps.h"
#include "app/services/restore.h"
#include "app/support/paths.h"

namespace gavel::handlers {

namespace {

data step_data(const NextStep& step) {
  data item;
  item.set("text", step.text);
  item.set("warning", step.tone == StepTone::kWarning);
  item.set("has_link", !step.route.empty());
  item.set("action", step.action);
  item.set("url", step.route.empty() ? std::string() : url_for(step.route) + step.query);
  item.set("backup", step.backup);
  item.set("close", step.close);
  return item;
}

// How many backups the dashboard lists; the folder keeps them all.
constexpr std::size_t kBackupsShown = 8;

// "845 bytes", "12 KB", "3.4 MB": enough to tell a full backup from an empty one.
std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  char text[32];
  const double kb = static_cast<double>(bytes) / 1024.0;
  if (kb < 1024.0) {
    std::snprintf(text, sizeof text, kb < 10.0 ? "%.1f KB" : "%.0f KB", kb);
  } else {
    const double mb = kb / 1024.0;
    std::snprintf(text, sizeof text, mb < 10.0 ? "%.1f MB" : "%.0f MB", mb);
  }
  return text;
}

data backup_list(const std::filesystem::path& backups_dir, std::size_t& total) {
  data list = data::type::list;
  for (const BackupFile& file : list_backups(backups_dir, kBackupsShown, &total)) {
    data item;
    item.set("name", file.name);
    item.set("time", file.time_text);
    item.set("size", size_text(file.size));
    item.set("download_url", url_for("main.download_backup", {{"filename", file.name}}));
    item.set("confirm", "Restore " + file.name + ", taken " + file.time_text +
                            "? Everything recorded after it is replaced by its content. "
                            "The current state is backed up first.");
    list.push_back(item);
  }
  return list;
}

// The dashboard's line about desks: where they join and how many there are,
// or the offer to serve them again on the address they had before a restart.
data desks_data(RequestContext& ctx) {
  data desks;
  desks.set("url", url_for("main.desks"));
  int approved = 0;
  int waiting = 0;
  for (const DeskRecord& desk : all_desks(ctx.db())) {
    approved += desk.state == "approved" ? 1 : 0;
    waiting += desk.state == "pending" ? 1 : 0;
  }
  const std::optional<VenueAddress> serving = ctx.desks().serving();
  desks.set("serving", flag(serving.has_value()));
  if (serving) {
    desks.set("address", serving->host());
    desks.set("approved", std::to_string(approved) + (approved == 1 ? " desk" : " desks"));
    desks.set("has_waiting", flag(waiting > 0));
    desks.set("waiting", std::to_string(waiting));
  } else if (const std::optional<DeskVenue> venue = desk_venue(ctx.db());
             venue && venue->serving && may_serve_on(venue->address)) {
    data reopen;
    reopen.set("address", venue->address);
    reopen.set("open_url", url_for("main.open_desks"));
    desks.set("reopen", reopen);
  }
  return desks;
}

// Records a backup in the activity log, in a transaction of its own once the
// file is written: a backup copies the database and changes nothing in it.
void record_backup(RequestContext& ctx, const std::string& file_name) {
  UnitOfWork& uow = ctx.db();
  uow.begin_write();
  record_activity(uow, acting_desk_name(ctx), ActivityAction::kBackupTaken, file_name);
  uow.commit();
}

std::filesystem::path backups_folder(const RequestContext& ctx) {
  return ctx.config().data_dir / "backups";
}

}  // namespace

Response index(RequestContext& ctx) {
  // A desk starts on its role's first page.
  if (const Caller& caller = ctx.caller(); caller.is_approved_desk()) {
    return redirect(role_first_route(*caller.role));
  }
  const Config& config = ctx.config();
  Settings settings = settings_or_default(ctx.db());
  const DashboardFigures figures = dashboard_figures(ctx.db());
  const AuctionSummary& summary = figures.summary;

  data values;
  values.set("db_path", platform::utf8_from_path(config.db_path));
  values.set("backups_path", platform::utf8_from_path(config.data_dir / "backups"));
  // File names are bytes; the page must stay valid UTF-8 whatever lies there.
  values.set("last_backup_time", to_valid_utf8(last_backup_label(config.data_dir / "backups")));
  values.set("backup_url", url_for("main.backup"));
  values.set("close_url", url_for("main.close_night"));
  values.set("bidder_count", std::to_string(figures.bidder_count));
  values.set("lots_recorded", std::to_string(summary.total_lots));
  values.set("sold_count", std::to_string(summary.sold_lots));
  // The night's money, named and added as every page names and adds it.
  const NightTotals night = night_totals(ctx.db());
  values.set("lots_sold_total", money_text(night.hammer, settings));
  values.set("paddle_raise_total", money_text(night.appeal.total, settings));
  values.set("total_raised", money_text(night.raised, settings));
  // Once the checkout desk has taken a payment: collected and still owed.
  const std::optional<CheckoutSummary> checkout = checkout_summary(ctx.db(), settings);
  if (checkout) {
    values.set("has_checkout", true);
    values.set("collected", money_text(checkout->collected, settings));
    values.set("outstanding", money_text(checkout->outstanding, settings));
    values.set("checkout_url", url_for("main.checkout"));
    values.set("checkout_owing_url", url_for("main.checkout") + "?owing=1");
  }

  data next = data::type::list;
  for (const NextStep& step : next_steps(ctx.db(), settings, figures, checkout, config.data_dir)) {
    next.push_back(step_data(step));
  }
  values.set("has_next_steps", !next.is_empty_list());
  values.set("next_steps", next);

  std::size_t backup_total = 0;
  data backups = backup_list(config.data_dir / "backups", backup_total);
  values.set("has_backups", flag(backup_total > 0));
  values.set("backups", backups);
  values.set("restore_url", url_for("main.restore_backup"));
  if (backup_total > kBackupsShown) {
    values.set("more_backups", std::to_string(backup_total - kBackupsShown));
  }
  values.set("desks", desks_data(ctx));
  if (const std::optional<std::string> failure =
          BackupSchedule::of(config.data_dir).last_failure()) {
    ctx.flash("warning", "The automatic backup failed: " + to_valid_utf8(*failure) +
                             " Use \"Back up now\" once the problem is fixed.");
  }
  return page(ctx, "index.html", values, "Dashboard", "index");
}

Response backup(RequestContext& ctx) {
  try {
    std::string file_name = BackupSchedule::of(ctx.config().data_dir).backup_now();
    record_backup(ctx, file_name);
    ctx.flash("success", "Database successfully backed up to " + file_name);
  } catch (const std::exception& failure) {
    ctx.flash("danger", "Backup failed: " + shown_text(failure));
  }
  return redirect("main.index");
}

// POST /close: a backup, every report and all invoices in one zip file, sent
// as an attachment and kept in the exports folder. Nothing is locked: the
// night goes on, and closing again makes a new package.
Response close_night(RequestContext& ctx) {
  const std::filesystem::path& data_dir = ctx.config().data_dir;
  const auto started = std::chrono::system_clock::now();
  try {
    const std::string backup_name = BackupSchedule::of(data_dir).backup_now();
    record_backup(ctx, backup_name);
    const ClosePackage package = close_the_night(ctx.db(), data_dir, backup_name, started);
    const std::string note = unprintable_note(package.unprintable);
    if (!note.empty())
      ctx.flash("warning", "In the invoices of " + package.file_name + ": " + note);
    return download(package.path, package.file_name);
  } catch (const std::exception& failure) {
    ctx.flash("danger", "Closing the night failed, no package was written: " + shown_text(failure));
  }
  return redirect("main.index");
}

Response download_backup(RequestContext& ctx) {
  const std::filesystem::path folder = backups_folder(ctx).lexically_normal();
  const std::optional<std::filesystem::path> path = path_inside(folder, ctx.text_param("filename"));
  if (!path) return text(403, "Access denied");
  // Only plain files directly in the folder: not the folder, a sub-folder's
  // content, a link, or a backup still being written under a temporary name.
  std::error_code error;
  const std::string name = platform::utf8_from_path(path->filename());
  if (path->parent_path() != folder || name.empty() || name.front() == '.' ||
      std::filesystem::symlink_status(*path, error).type() != std::filesystem::file_type::regular) {
    throw HttpError(404);
  }
  try {
    return download(*path, name);
  } catch (const std::exception&) {
    throw HttpError(404);  // removed since it was listed
  }
}

Response restore_backup(RequestContext& ctx) {
  const std::string file_name = ctx.form().value("filename");
  const std::filesystem::path& data_dir = ctx.config().data_dir;
  try {
    BackupSchedule& backups = BackupSchedule::of(data_dir);
    const std::string desk = acting_desk_name(ctx);
    const RestoreResult result = ::gavel::restore_backup(
        data_dir, file_name, [&backups] { return backups.backup_before_restore(); },
        // The restore's row is written into the state it brings back.
        [&desk](UnitOfWork& restored, const RestoreResult& done) {
          record_activity(restored, desk, ActivityAction::kBackupRestored,
                          done.restored + " brought back; the state before it was saved as " +
                              done.saved_before);
        });
    ctx.flash("success", "Restored " + result.restored + "; the state before was saved as " +
                             result.saved_before + "." +
                             (result.undone ? " " + undone_sentence(*result.undone) : ""));
  } catch (const RestoreError& refused) {
    ctx.flash("danger", shown_text(refused));
  } catch (const std::exception& failure) {
    ctx.flash("danger", "Restoring failed, nothing was changed: " + shown_text(failure));
  }
  return redirect("main.index");
}

}  // namespace gavel::handlers
