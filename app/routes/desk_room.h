// The desk room: what the head desk's process knows of desks between
// requests, in memory — the address the venue listener serves, the pairing
// window (its code, when it ends, the wrong codes tried), when each desk was
// last seen, and which desk opened which guest's checkout page in the last
// two minutes. The desks themselves are stored (app/models/desks.h).
//
// Shared by every request thread; each operation locks for its own moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/routes/desk_access.h"

namespace gavel {

// The server's side of the venue listener.
class VenueListener {
 public:
  virtual ~VenueListener() = default;
  // Starts serving desks on `address` at the head desk's own port; throws
  // SafeError with a sentence for the head desk when it cannot.
  virtual void open_venue(const std::string& address) = 0;
  // Stops serving desks (requests in progress finish); nothing when closed.
  virtual void close_venue() = 0;
};

struct PairingWindow {
  std::string code;  // kCodeLength symbols, no dash
  std::chrono::system_clock::time_point until;
};

enum class CodeCheck {
  kRight,
  kWrong,    // wrong, expired, or no window open
  kTooMany,  // the wrong code that used up the window's tries: the window is closed
};

// A window lasts this long unless GAVEL_PAIRING_MINUTES says otherwise.
inline constexpr std::chrono::minutes kPairingWindow{5};
// Wrong codes a window takes; the last of them closes it.
inline constexpr int kWrongCodesPerWindow = 10;

// The window's length from GAVEL_PAIRING_MINUTES (minutes, a decimal number
// above 0, at most a day); kPairingWindow when unset. A value it cannot use
// is described in *problem, and the default used.
std::chrono::milliseconds pairing_window_from_environment(std::string* problem);

// How long the checkout page of a guest names the other desks that had that
// guest open: two cashiers see each other before both take the same money.
inline constexpr std::chrono::minutes kGuestOpenWindow{2};

// A guest's checkout page as one desk had it open.
struct GuestOpened {
  std::string desk;          // "Cashier 1", "Head desk"
  std::chrono::seconds ago;  // how long ago the desk last opened it
};

// The clock the record of open guests reads, which tests move on.
using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// An address the head desk may serve desks on, as the Desks page offers it.
struct ServableAddress {
  std::string address;  // "192.168.4.23"
  std::string label;    // "192.168.4.23 (wlan0)"
};

// This computer's own network addresses (IPv4), and 127.0.0.2 for a second
// browser on this same computer (training) when it has a loopback interface.
std::vector<ServableAddress> servable_addresses();

// Whether desks may be served on `address` now: one of this computer's
// network addresses, or a loopback address other than the head desk's own.
bool may_serve_on(const std::string& address);

class DeskRoom {
 public:
  explicit DeskRoom(std::chrono::milliseconds window_length);
  DeskRoom(const DeskRoom&) = delete;
  DeskRoom& operator=(const DeskRoom&) = delete;

  // The server that opens the venue listener, and its port; set once bound.
  void attach(VenueListener* listener, int port);
  int port() const;

  // The venue listener's address while it serves; none when closed.
  std::optional<VenueAddress> serving() const;
  // Serves desks on `address` (leaving another address first) and opens a new
  // pairing window. Throws SafeError when the listener cannot start; the room
  // is then closed.
  PairingWindow open(const std::string& address);
  // Stops serving desks and ends the pairing window. Pairings are kept.
  void close();

  // A new pairing window with a new code; the old one ends.
  PairingWindow new_window();
  // The pairing window while it is open and not expired.
  std::optional<PairingWindow> window() const;
  // Checks a typed code (see typed_pairing_code) against the open window.
  CodeCheck check_code(std::string_view typed);

  // Notes that `caller` opens the checkout page of a guest now, and answers
  // the other desks that had that guest open within kGuestOpenWindow, latest
  // first (never the caller itself). A guest is its bidder id with its paddle
  // number: a guest registered again under a deleted guest's id is another.
  // Kept in memory only; older openings are forgotten as new ones come.
  std::vector<GuestOpened> open_guest(std::int64_t bidder_id, std::int64_t paddle_number,
                                      const Caller& caller);
  // Replaces the clock of open_guest (tests).
  void set_clock(SteadyClock clock);

  // Notes that the desk made a request now.
  void seen(std::int64_t desk_id);
  std::optional<std::chrono::system_clock::time_point> last_seen(std::int64_t desk_id) const;

 private:
  PairingWindow start_window_locked();

  const std::chrono::milliseconds window_length_;
  std::mutex switch_mutex_;   // one open or close at a time
  mutable std::mutex mutex_;  // the fields below
  VenueListener* listener_ = nullptr;
  int port_ = 0;
  std::optional<VenueAddress> serving_;
  std::optional<PairingWindow> window_;
  int wrong_codes_ = 0;
  std::map<std::int64_t, std::chrono::system_clock::time_point> seen_;

  // One desk's last opening of one guest's checkout page.
  struct GuestVisit {
    std::int64_t bidder_id = 0;
    std::int64_t paddle_number = 0;
    std::int64_t desk_id = 0;  // 0: the head desk
    std::string desk;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex visits_mutex_;  // the fields below
  SteadyClock clock_;
  std::vector<GuestVisit> visits_;  // only those within kGuestOpenWindow
};

}  // namespace gavel
