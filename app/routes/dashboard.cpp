// The dashboard (the page the browser opens at start-up) and the backup action.
#include <cstdint>
#include <exception>
#include <string>

#include "app/billing/billing.h"
#include "app/models/lookups.h"
#include "app/models/unit_of_work.h"
#include "app/routes/handlers.h"
#include "app/routes/route_table.h"
#include "app/routes/views.h"
#include "app/services/backup.h"

namespace gavel::handlers {

namespace {

data link(const char* label, const char* route, const char* hint) {
  data item;
  item.set("label", label);
  item.set("url", url_for(route));
  item.set("hint", hint);
  return item;
}

}  // namespace

Response index(RequestContext& ctx) {
  const Config& config = ctx.config();
  Settings settings = settings_or_default(ctx.db());
  const DashboardFigures figures = dashboard_figures(ctx.db());
  const AuctionSummary& summary = figures.summary;

  data values;
  values.set("db_path", config.db_path.string());
  values.set("backups_path", (config.data_dir / "backups").string());
  // File names are bytes; the page must stay valid UTF-8 whatever lies there.
  values.set("last_backup_time", to_valid_utf8(last_backup_label(config.data_dir / "backups")));
  values.set("backup_url", url_for("main.backup"));
  values.set("bidder_count", std::to_string(figures.bidder_count));
  values.set("lots_recorded", std::to_string(summary.total_lots));
  values.set("lots_sold", std::to_string(summary.sold_lots));
  values.set("total_raised", money_text(summary.total_hammer, settings));

  data next = data::type::list;
  next.push_back(link("Register bidders", "main.bidders", "Give each guest a paddle number."));
  next.push_back(link("Record lots", "main.clerking", "Enter each lot's result as it is sold."));
  next.push_back(link("Invoices", "main.invoices", "Print what each winning bidder owes."));
  next.push_back(link("Reports", "main.reports", "Totals per bidder and per lot, as CSV too."));
  next.push_back(link("Settings", "main.settings", "Organisation name, tax rate and currency."));
  values.set("next_steps", next);
  return page(ctx, "index.html", values, "Dashboard", "index");
}

Response backup(RequestContext& ctx) {
  try {
    std::string file_name = backup_database(ctx.config().data_dir);
    ctx.flash("success", "Database successfully backed up to " + file_name);
  } catch (const std::exception& failure) {
    ctx.flash("danger", std::string("Backup failed: ") + failure.what());
  }
  return redirect("main.index");
}

}  // namespace gavel::handlers
